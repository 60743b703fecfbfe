// Makes a development network of the size the responsiveness and start-up benchmarks need
// (tests/support/network_seed.h): by default 500 users, 2,000 devices and 200 groups, made
// through the client's own operations, with the owner's device ready to start.
//
// Usage: seed_network FOLDER [--users N] [--devices N] [--groups N] [--largest-group N] [--keys FILE]
// --keys: RSA private keys kept for later seeds (made and added when missing).
// --plain-devices: further devices are not put into their user's group (much faster; see
// tests/support/network_seed.h).
// FOLDER must be empty or absent. Then, for example:
//   build/devnet/tandrel-devnet serve --state FOLDER/devnet1
//   XDG_DATA_HOME=FOLDER/owner-data XDG_CONFIG_HOME=FOLDER/owner-config TANDREL_STORE_KEY=file \
//     TANDREL_NETWORK_API_URL=http://127.0.0.1:8791/api/ build/host/tandrel
// (seed_network prints the exact folders.)

#include "bench/bench_args.h"
#include "tests/support/network_seed.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith("--")) {
        std::fprintf(stderr, "usage: seed_network FOLDER [--users N] [--devices N] [--groups N] [--largest-group N] [--keys FILE] [--plain-devices]\n");
        return 2;
    }
    const QString folder = QDir(args[0]).absolutePath();
    NetworkSeed::Plan plan;
    plan.users = Bench::argValue(args, "--users", plan.users);
    plan.devices = Bench::argValue(args, "--devices", plan.devices);
    plan.groups = Bench::argValue(args, "--groups", plan.groups);
    plan.largestGroup = Bench::argValue(args, "--largest-group", plan.largestGroup);
    plan.devicesInUserGroups = !args.contains("--plain-devices");
    if (const qsizetype k = args.indexOf("--keys"); k >= 0)
        plan.keyCache = QDir(args.value(k + 1)).absolutePath();
    try {
        TestEnv env; // this process's own log and preferences while it plays the devices
        const NetworkSeed::Seeded s = NetworkSeed::seed(folder, plan, [](const QString& line) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
        });
        // The owner's data folder is <XDG_DATA_HOME>/Tandrel.
        std::printf("network %s; owner device %s\n"
                    "devnet state:        %s\n"
                    "owner XDG_DATA_HOME:   %s\n"
                    "owner XDG_CONFIG_HOME: %s\n",
                    qPrintable(s.tandrelID), qPrintable(s.ownerDeviceID), qPrintable(s.stateFolder),
                    qPrintable(QFileInfo(s.ownerDataFolder).absolutePath()), qPrintable(s.ownerConfigFolder));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seed_network: %s\n", e.what());
        return 1;
    }
}
