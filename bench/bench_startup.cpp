// Start-up of a joined device with a large network, next to a bare Qt window:
//
// 1. Time from launch to the first painted frame of the shell (the tandrel program with
//    TANDREL_REPORT_FIRST_FRAME) next to the time a bare Qt window of the same size takes to
//    its first frame (bare_window), in rounds alternating which starts first; the median of
//    the rounds' ratios counts (target: at most 1.5). Each round also shows the processor time
//    both processes spent until their first frame (all threads) and the shared objects they
//    had mapped by then: figures that the load from elsewhere on the machine does not stretch.
// 2. Resident memory of both after a while idle, the program showing its shell (target: the
//    program under 80 MiB).
//
// The device is the owner of a network made by seed_network FOLDER; each round starts from a
// fresh copy of that folder, with the development network serving the copy's state on ports
// of its own, the connector stand-in and an X display of its own (Xvfb, no tray host, so the
// window shows at start).
//
// Usage: bench_startup FOLDER [--rounds N] [--idle SECONDS]   (default 7 rounds, 60 s idle)
// Exit code 1 when a target is missed.

#include "bench/bench_processes.h"
#include "bench/side_by_side.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr double kStartTarget = 1.5;
constexpr double kMemoryTargetMiB = 80;

using Bench::copyFolder;
using Bench::fail;
using Bench::freePort;
using Bench::residentMiB;
using Bench::stop;
using Bench::waitForLine;
using Devnet = Bench::DevnetProcess;

struct Launch {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    double seconds = 0; // launch to first frame
    double cpuMs = 0;   // processor time of all its threads by then: what the machine's load does not stretch
    int sharedObjects = 0;
};

// Processor time of every thread of `pid` so far, in milliseconds.
double cpuMs(qint64 pid)
{
    double total = 0;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + "/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            total += f.readAll().split(' ').first().toDouble() / 1e6;
    }
    return total;
}

// The shared objects mapped into `pid`.
int sharedObjects(qint64 pid)
{
    QFile f(QString("/proc/%1/maps").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> paths;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QByteArray path = line.mid(line.indexOf('/'));
        if (line.contains('/') && path.contains(".so"))
            paths.insert(path);
    }
    return int(paths.size());
}

Launch launch(const QString& program, const QProcessEnvironment& env, const QByteArray& line)
{
    Launch l;
    l.process->setProcessEnvironment(env);
    l.process->setProcessChannelMode(QProcess::SeparateChannels);
    l.process->setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    l.process->start(program, QStringList{});
    QByteArray seen;
    if (!waitForLine(*l.process, line, seen, 60000))
        fail(program + " shows no first frame: " + QString::fromUtf8(seen.right(2000)));
    l.seconds = clock.nsecsElapsed() / 1e9;
    l.cpuMs = cpuMs(l.process->processId());
    l.sharedObjects = sharedObjects(l.process->processId());
    return l;
}

int run(const QString& seeded, int rounds, int idleSeconds)
{
    for (const char* part : {"devnet1", "owner-data/Tandrel", "owner-config"})
        if (!QDir(QDir(seeded).filePath(part)).exists())
            fail(QString("%1 holds no seeded network (no %2): run seed_network first").arg(seeded, part));
    QTemporaryDir work;
    const Bench::Display display;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert("DISPLAY", display.name());
    base.insert("QT_QPA_PLATFORM", "xcb");
    base.remove("DBUS_SESSION_BUS_ADDRESS");

    // A round's own copy of the network and the owner's folders, and the environment to start in.
    int copies = 0;
    struct Round {
        std::unique_ptr<Devnet> devnet;
        QProcessEnvironment env;
    };
    const auto prepare = [&] {
        const QString dir = work.filePath(QString("round%1").arg(++copies));
        QDir().mkpath(dir);
        if (!copyFolder(QDir(seeded).filePath("devnet1"), dir + "/devnet") || !copyFolder(QDir(seeded).filePath("owner-data"), dir + "/data")
            || !copyFolder(QDir(seeded).filePath("owner-config"), dir + "/config"))
            fail("cannot copy the seeded network");
        Round r;
        r.devnet = std::make_unique<Devnet>(TANDREL_DEVNET_BINARY, dir + "/devnet");
        r.env = base;
        r.env.insert("XDG_DATA_HOME", dir + "/data");
        r.env.insert("XDG_CONFIG_HOME", dir + "/config");
        r.env.insert("TANDREL_STORE_KEY", "file");
        r.env.insert("TANDREL_PUBLIC_API_URL", r.devnet->publicUrl());
        r.env.insert("TANDREL_NETWORK_API_URL", r.devnet->networkUrl());
        r.env.insert("TANDREL_CONNECTOR", FAKE_CONNECTOR_BINARY);
        r.env.insert("FAKE_CONNECTOR_RECORD", dir + "/connector.record");
        r.env.insert("TANDREL_DEVICE_PORT", QString::number(freePort()));
        r.env.insert("TANDREL_REPORT_FIRST_FRAME", "1");
        return r;
    };

    using Bench::Comparison;
    Comparison start("launch to the first painted frame: the shell of a joined device vs a bare Qt window",
                     Comparison::Goal::CostsAtMost, kStartTarget, 1, "ms");
    QList<double> cpuRatios;
    for (int r = 0; r < rounds; ++r) {
        Round round = prepare();
        double ours = 0, bare = 0, oursCpu = 0, bareCpu = 0;
        int oursObjects = 0, bareObjects = 0;
        Bench::alternate(r,
                         [&] {
                             Launch l = launch(TANDREL_PROGRAM, round.env, "first shell frame");
                             ours = l.seconds * 1000;
                             oursCpu = l.cpuMs;
                             oursObjects = l.sharedObjects;
                             stop(*l.process);
                         },
                         [&] {
                             Launch l = launch(BARE_WINDOW_PROGRAM, base, "first frame");
                             bare = l.seconds * 1000;
                             bareCpu = l.cpuMs;
                             bareObjects = l.sharedObjects;
                             stop(*l.process);
                         });
        start.add(ours, bare);
        if (bareCpu > 0)
            cpuRatios << oursCpu / bareCpu;
        std::printf("round %d: shell %.0f ms (processor %.1f ms, %d shared objects), bare window %.0f ms (processor %.1f ms, "
                    "%d shared objects)\n",
                    r + 1, ours, oursCpu, oursObjects, bare, bareCpu, bareObjects);
        std::fflush(stdout);
    }
    start.print("shell", "bare window");
    if (!cpuRatios.isEmpty()) {
        std::sort(cpuRatios.begin(), cpuRatios.end());
        const qsizetype n = cpuRatios.size();
        const double median = n % 2 ? cpuRatios[n / 2] : (cpuRatios[n / 2 - 1] + cpuRatios[n / 2]) / 2;
        std::printf("  processor time until the first frame (all threads), shell vs bare window: median ratio %.3f "
                    "(not judged)\n",
                    median);
    }

    // Both left idle side by side, the program showing its shell.
    Round round = prepare();
    Launch ours = launch(TANDREL_PROGRAM, round.env, "first shell frame");
    Launch bare = launch(BARE_WINDOW_PROGRAM, base, "first frame");
    std::printf("\nidle for %d s ...\n", idleSeconds);
    std::fflush(stdout);
    QThread::sleep(idleSeconds);
    if (ours.process->state() != QProcess::Running || bare.process->state() != QProcess::Running)
        fail("a program ended while idle");
    const double oursMiB = residentMiB(ours.process->processId()), bareMiB = residentMiB(bare.process->processId());
    stop(*ours.process);
    stop(*bare.process);
    const bool memoryHolds = oursMiB > 0 && oursMiB < kMemoryTargetMiB;
    std::printf("resident memory after %d s idle: shell %.1f MiB, bare window %.1f MiB; target: shell under %.0f MiB: %s\n",
                idleSeconds, oursMiB, bareMiB, kMemoryTargetMiB, memoryHolds ? "holds" : "MISSED");

    const bool startHolds = Bench::summarize({&start});
    std::printf("  %-58s %.1f MiB, target under %.0f MiB: %s\n", "resident memory of the shell after idling", oursMiB,
                kMemoryTargetMiB, memoryHolds ? "holds" : "MISSED");
    return startHolds && memoryHolds ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith("--")) {
        std::fprintf(stderr, "usage: bench_startup SEEDED_FOLDER [--rounds N] [--idle SECONDS]\n");
        return 2;
    }
    try {
        return run(QDir(args[0]).absolutePath(), Bench::argValue(args, "--rounds", 7), Bench::argValue(args, "--idle", 60));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        return 1;
    }
}
