// tandrel-devnet: the local development network (public API, in-network API, optional hub).

#include "core/common/error.h"
#include "devnet/devnet_server.h"
#include "devnet/hub.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <cstdio>

using namespace Devnet;

namespace {

// Exit codes: 0 for success, 1 for a runtime error, and 2 for bad usage.
constexpr int kUsageError = 2;

const char* kUsage = R"(Usage: tandrel-devnet <command> [options]

Commands:
  serve           run the development network
  create-network  create a network and admit the device showing a pairing code as its owner
  status          list the networks and their devices
  notices         print the push notices devices have sent
  hub-down        remove the hub interfaces that "serve --hub" created

"tandrel-devnet <command> --help" describes the options of a command.
)";

void printError(const QString& message)
{
    // qPrintable uses the local 8-bit encoding, whereas print below encodes UTF-8 explicitly.
    std::fprintf(stderr, "tandrel-devnet: %s\n", qPrintable(message));
}

void print(const QString& text) { std::fprintf(stdout, "%s\n", text.toUtf8().constData()); }

// A separate type so main can add the "see --help" hint only for input mistakes, not for runtime
// failures.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// toUInt rejects signs and non-digits, and the 65535 check covers values that fit a uint but not a
// port. Zero is accepted unless allowZero is false.
quint16 portValue(const QString& text, const QString& what, bool allowZero = true)
{
    bool ok = false;
    uint port = text.toUInt(&ok);
    if (!ok || port > 65535 || (!allowZero && port == 0))
        throw UsageError(QString("%1 \"%2\" is not a port number").arg(what, text).toStdString());
    return quint16(port);
}

// Splits at the last colon so IPv6 hosts work. For example, "[::1]:51820" gives host "[::1]",
// which is stripped to "::1", with base port 51820. A missing colon or a leading colon such as
// ":51820" is rejected. The host text itself is not validated.
HubEndpoint hubEndpointValue(const QString& text)
{
    int colon = text.lastIndexOf(':');
    if (colon <= 0)
        throw UsageError(QString("--hub-endpoint \"%1\" is not HOST:PORT").arg(text).toStdString());
    QString host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    HubEndpoint hub;
    hub.host = host;
    // A base port of 0 is refused, since network i listens on the base port plus i.
    hub.basePort = portValue(text.mid(colon + 1), "--hub-endpoint port", false);
    return hub;
}

// Every command takes --state DIR; there is no default, so requireState insists on it.
QCommandLineOption stateOption()
{
    return {"state", "The folder that holds the network state (created when missing).", "DIR"};
}

QString requireState(const QCommandLineParser& parser)
{
    QString state = parser.value("state");
    if (state.isEmpty())
        throw UsageError("--state DIR is required");
    return state;
}

void parse(QCommandLineParser& parser, const QString& command, const QStringList& args)
{
    parser.setApplicationDescription("tandrel-devnet " + command);
    parser.addHelpOption();
    // A parse error or a stray positional argument becomes a UsageError. --help prints and exits
    // with 0 before any state is touched.
    if (!parser.parse(args))
        throw UsageError(parser.errorText().toStdString());
    if (parser.isSet("help")) {
        print(parser.helpText());
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty())
        throw UsageError(QString("unexpected argument \"%1\"").arg(parser.positionalArguments().first()).toStdString());
}

// Every option is validated before DevnetServer is built, so bad input fails with exit code 2 and
// nothing is started.
int serve(const QStringList& args)
{
    QCommandLineParser parser;
    parser.addOption(stateOption());
    parser.addOption({"public-port", "Port of the public API (default 8790).", "P", "8790"});
    parser.addOption({"network-port", "Port of the in-network API, under /api/ (default 8791).", "N", "8791"});
    parser.addOption({"listen", "Address both APIs listen on (default 127.0.0.1).", "ADDR", "127.0.0.1"});
    parser.addOption({"key", "The server's private key (default: the committed development key).", "FILE"});
    parser.addOption({"hub", "Bring up each network's WireGuard interface and serve its in-network API on "
                             "[prefix::1]:80 (needs root)."});
    parser.addOption({"hub-endpoint", "Where devices reach the hub: HOST:PORT; network i uses PORT+i "
                                      "(default 127.0.0.1:51820).",
                      "HOST:PORT", "127.0.0.1:51820"});
    parser.addOption({"quiet", "Do not log each request."});
    parse(parser, "serve", args);

    DevnetSettings settings;
    settings.stateDir = requireState(parser);
    settings.publicPort = portValue(parser.value("public-port"), "--public-port");
    settings.networkPort = portValue(parser.value("network-port"), "--network-port");
    if (!settings.listenAddress.setAddress(parser.value("listen")))
        throw UsageError(QString("--listen \"%1\" is not an IP address").arg(parser.value("listen")).toStdString());
    settings.keyFile = parser.value("key");
    settings.hubMode = parser.isSet("hub");
    settings.hub = hubEndpointValue(parser.value("hub-endpoint"));
    settings.logRequests = !parser.isSet("quiet");

    DevnetServer server(settings);
    server.start();
    QString host = settings.listenAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? "[" + settings.listenAddress.toString() + "]"
        : settings.listenAddress.toString();
    // The ports are read back from the server rather than from the settings.
    print(QString("Public API:      http://%1:%2/").arg(host).arg(server.publicPort()));
    print(QString("In-network API:  http://%1:%2/api/").arg(host).arg(server.networkPort()));
    print(QString("State:           %1").arg(settings.stateDir));
    print(QString("Networks:        %1").arg(server.store().networks().size()));
    std::fflush(stdout);
    // Blocks in the event loop, where the servers and the hub timer run until the process is
    // stopped.
    return QCoreApplication::exec();
}

int createNetworkCommand(const QStringList& args)
{
    QCommandLineParser parser;
    parser.addOption(stateOption());
    parser.addOption({"name", "The network's name.", "NAME"});
    parser.addOption({"code", "The pairing code the first device shows (abcd-EFGH-1234).", "CODE"});
    parse(parser, "create-network", args);
    QString state = requireState(parser);
    // Name and code are checked before the store is opened, so a bad command line creates no state
    // folder or database.
    if (!parser.isSet("name"))
        throw UsageError("--name NAME is required");
    if (!parser.isSet("code"))
        throw UsageError("--code CODE is required (the code the device's pairing screen shows)");

    QString code = normalizePairingCode(parser.value("code")); // before anything is created
    DevnetStore store;
    store.open(state);
    auto created = createNetwork(store, parser.value("name"), code);
    print(QString("Created network \"%1\"").arg(created.network.name));
    print(QString("  tandrelID:  %1").arg(created.network.tandrelID));
    print(QString("  prefix:     %1::/64 (server %2)").arg(created.network.prefix, serverAddress(created.network.prefix)));
    print(QString("  owner:      %1 at %2").arg(created.owner.deviceID,
                                               deviceAddress(created.network.prefix, created.owner.host)));
    print("The device completes its pairing at its next check (within a few seconds).");
    return 0;
}

// "-" keeps the columns readable for a device without a role.
QString roleOf(const DeviceRow& d) { return d.role.isEmpty() ? QString("-") : d.role; }

// Prints each network with only its active devices; admitting and removed devices are not shown.
int status(const QStringList& args)
{
    QCommandLineParser parser;
    parser.addOption(stateOption());
    parse(parser, "status", args);
    DevnetStore store;
    store.open(requireState(parser));
    auto networks = store.networks();
    if (networks.isEmpty())
        print("No networks yet: see \"tandrel-devnet create-network --help\".");
    for (const auto& n : networks) {
        print(QString("%1  \"%2\"  prefix %3::/64  hub key %4  hub interface %5")
                  .arg(n.tandrelID, n.name, n.prefix, n.hubPublicKey, Hub::interfaceName(n)));
        for (const auto& d : store.activeDevices(n.tandrelID))
            print(QString("    %1  %2  %3%4")
                      .arg(d.deviceID, deviceAddress(n.prefix, d.host), roleOf(d),
                           d.deviceID == n.ownerDeviceID ? "  (network owner)" : ""));
    }
    return 0;
}

int notices(const QStringList& args)
{
    QCommandLineParser parser;
    parser.addOption(stateOption());
    parse(parser, "notices", args);
    DevnetStore store;
    store.open(requireState(parser));
    // Prints one compact JSON object per line in seq order. The time uses the local time zone in
    // ISO format with milliseconds.
    for (const auto& n : store.notices()) {
        OJson j;
        j["time"] = JsonUtil::str(QDateTime::fromMSecsSinceEpoch(n.createdMs).toString(Qt::ISODateWithMs));
        j["fromDeviceID"] = JsonUtil::str(n.fromDeviceID);
        j["devicesID"] = n.devicesID;
        j["title"] = JsonUtil::text(n.title);
        j["message"] = JsonUtil::text(n.message);
        j["extraPayloadData"] = n.extraPayloadData;
        print(JsonUtil::dump(j));
    }
    return 0;
}

int hubDown(const QStringList& args)
{
    QCommandLineParser parser;
    parser.addOption(stateOption());
    parse(parser, "hub-down", args);
    DevnetStore store;
    store.open(requireState(parser));
    // The command succeeds even without root; a delete that fails simply leaves that name out of
    // the list.
    auto removed = Hub::tearDown(store);
    print(removed.isEmpty() ? QString("No hub interfaces were up.") : "Removed " + removed.join(", "));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tandrel-devnet");
    QStringList args = app.arguments();
    // With no command the usage goes to stderr with code 2; an explicit help request goes to
    // stdout with code 0.
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h" || args[1] == "help") {
        std::fputs(kUsage, args.size() < 2 ? stderr : stdout);
        return args.size() < 2 ? kUsageError : 0;
    }
    QString command = args[1];
    QStringList rest = args;
    rest.removeAt(1); // the parser wants the program name first
    try {
        if (command == "serve")
            return serve(rest);
        if (command == "create-network")
            return createNetworkCommand(rest);
        if (command == "status")
            return status(rest);
        if (command == "notices")
            return notices(rest);
        if (command == "hub-down")
            return hubDown(rest);
        printError(QString("unknown command \"%1\"").arg(command));
        std::fputs(kUsage, stderr);
        return kUsageError;
    } catch (const UsageError& e) {
        printError(QString::fromUtf8(e.what()));
        printError(QString("see \"tandrel-devnet %1 --help\"").arg(command));
        return kUsageError;
    } catch (const std::exception& e) {
        printError(errorText(e));
        return 1;
    }
}
