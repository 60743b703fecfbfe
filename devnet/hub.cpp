/*
 * Drives one WireGuard interface per stored network by running the ip, wg and, as a fallback,
 * wireguard-go command-line tools synchronously. A 3-second timer calls sync, which reads every
 * network from the store and hands each one to syncNetwork; a failure in one network is logged and
 * retried on the next pass. Per-network state lives in m_hubs: whether the interface has been
 * configured, and the HTTP server that answers the in-network API on the hub address and forwards
 * requests to DevnetService. tearDown needs only the store and deletes the interfaces whose names
 * interfaceName derives.
 */
#include "devnet/hub.h"

#include "core/common/error.h"
#include "devnet/api_http_server.h"
#include "devnet/devnet_server.h"
#include "devnet/devnet_service.h"
#include "devnet/network_plan.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>
#include <QtDebug>

namespace Devnet {

namespace {

// exitCode stays -1 when the program could not start, timed out or crashed, so only a real zero
// counts as success.
struct RunResult {
    int exitCode = -1;
    QString output;
    QString error;
};

// Short configuration commands; waiting for them keeps each pass simple and ordered.
RunResult run(const QString& program, const QStringList& args, const QByteArray& input = {},
              const QString& logFile = {})
{
    // Starting gets 5 s and running gets 15 s. A program that overruns is killed and given 1 s to
    // exit.
    QProcess p;
    if (!logFile.isEmpty()) {
        // A daemon that outlives this call must not write into a pipe nobody reads.
        p.setStandardOutputFile(logFile, QIODevice::Append);
        p.setStandardErrorFile(logFile, QIODevice::Append);
    }
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(5000)) {
        r.error = QString("%1 cannot be started: %2").arg(program, p.errorString());
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    // Closing the write channel sends EOF, which a program reading its key from /dev/stdin needs
    // before it can finish.
    p.closeWriteChannel();
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(1000);
        r.error = program + " did not finish";
        return r;
    }
    // With a log file the output went to that file, so output and error stay empty and require
    // falls back to the exit code.
    if (logFile.isEmpty()) {
        r.output = QString::fromUtf8(p.readAllStandardOutput());
        r.error = QString::fromUtf8(p.readAllStandardError()).trimmed();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

void require(const RunResult& r, const QString& what)
{
    // The message prefers the program's stderr text; for example "wg set tdX failed: exit code 1"
    // appears only when stderr was empty.
    if (r.exitCode != 0)
        throw TandrelError(QString("%1 failed: %2").arg(what, r.error.isEmpty() ? "exit code " + QString::number(r.exitCode) : r.error));
}

// Any nonzero result counts as "absent", including ip failing to start.
bool interfaceExists(const QString& name) { return run("ip", {"link", "show", "dev", name}).exitCode == 0; }

} // namespace

Hub::Hub(DevnetStore& store, DevnetService& service, const DevnetSettings& settings)
    : m_store(store), m_service(service), m_settings(settings)
{
    // Each tick reruns sync, which picks up networks and devices added by the command-line tool
    // while the server runs.
    m_timer.setInterval(3000);
    connect(&m_timer, &QTimer::timeout, this, &Hub::sync);
}

Hub::~Hub() = default;

void Hub::checkTools()
{
    // Checks the effective user ID, since creating interfaces needs root. wireguard-go is
    // optional, so its absence is only logged.
    if (::geteuid() != 0)
        throw TandrelError("--hub needs root: it creates WireGuard interfaces");
    for (const char* tool : {"ip", "wg"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            throw TandrelError(QString("--hub needs \"%1\" (packages iproute2 and wireguard-tools)").arg(tool));
    if (QStandardPaths::findExecutable("wireguard-go").isEmpty())
        qInfo().noquote() << "devnet hub: no wireguard-go; the kernel's WireGuard must be there";
}

// Linux interface names hold at most 15 characters, so "td" plus the ID is cut. For example, ID
// "abcdefghijklmnop" gives "tdabcdefghijklm".
QString Hub::interfaceName(const NetworkRow& network) { return ("td" + network.tandrelID).left(15); }

void Hub::start()
{
    // Devices talk to each other through the hub's interface, which takes forwarding.
    QFile forwarding("/proc/sys/net/ipv6/conf/all/forwarding");
    // Purely informational: an unreadable file or forwarding that is already on produces no
    // message, and the hub starts either way.
    if (forwarding.open(QIODevice::ReadOnly) && forwarding.readAll().trimmed() == "0")
        qInfo().noquote() << "devnet hub: IPv6 forwarding is off, so devices reach the in-network API but not each "
                             "other (sysctl -w net.ipv6.conf.all.forwarding=1)";
    // The first pass runs immediately, so the interfaces are up before the first timer tick.
    sync();
    m_timer.start();
}

void Hub::sync()
{
    // A nested call returns at once instead of running a second pass over the same interfaces.
    if (m_syncing)
        return;
    m_syncing = true;
    for (const auto& network : m_store.networks()) {
        // Each network is isolated: an exception leaves its configured flag false, so the whole
        // setup is retried on the next tick.
        try {
            syncNetwork(network);
        } catch (const std::exception& e) {
            qWarning().noquote() << "devnet hub:" << network.name << errorText(e);
        }
    }
    m_syncing = false;
}

void Hub::syncNetwork(const NetworkRow& network)
{
    // operator[] inserts an empty pointer the first time a network is seen, which is then filled
    // here.
    auto& hub = m_hubs[network.tandrelID];
    if (!hub)
        hub = std::make_shared<NetworkHub>();
    const QString ifname = interfaceName(network);

    // The setup is redone when it never completed or when the interface disappeared, for example
    // after hub-down removed it while the server was running.
    if (!hub->configured || !interfaceExists(ifname)) {
        if (!interfaceExists(ifname)) {
            // The kernel module is tried first. The wireguard-go fallback writes its output to
            // <stateDir>/<ifname>.log, and the error includes the kernel's message.
            auto kernel = run("ip", {"link", "add", "dev", ifname, "type", "wireguard"});
            if (kernel.exitCode != 0) {
                // No WireGuard in this kernel: the userspace implementation makes the same device.
                QString log = QDir(m_settings.stateDir).filePath(ifname + ".log");
                require(run("wireguard-go", {ifname}, {}, log),
                        QString("wireguard-go %1 (see %2; the kernel said: %3)").arg(ifname, log, kernel.error));
            }
        }
        // Passing the key through stdin keeps it out of the process arguments.
        require(run("wg", {"set", ifname, "listen-port", QString::number(hubPort(network, m_settings.hub)),
                           "private-key", "/dev/stdin"},
                    network.hubPrivateKey.toLatin1() + "\n"),
                "wg set " + ifname);
        // "replace" makes repeated passes idempotent. nodad skips duplicate address detection, so
        // the address is usable immediately, which the listen call below depends on.
        require(run("ip", {"-6", "address", "replace", serverAddress(network.prefix) + "/64", "dev", ifname, "nodad"}),
                "ip address " + ifname);
        require(run("ip", {"link", "set", "up", "dev", ifname}), "ip link set up " + ifname);
        // Set only after every step succeeded, because any require above throws before reaching
        // this line.
        hub->configured = true;
        qInfo().noquote() << "devnet hub:" << ifname << "up for" << network.name << "at" << serverAddress(network.prefix)
                          << "listening on UDP" << hubPort(network, m_settings.hub);
    }

    // Peers: exactly the network's active devices, each with its own /128.
    QHash<QString, QString> wanted;
    for (const auto& d : m_store.activeDevices(network.tandrelID))
        wanted.insert(d.wgPubKey, deviceAddress(network.prefix, d.host) + "/128");
    // Each output line is "<public key>\t<allowed IPs>", which becomes a map from key to address
    // text comparable with wanted.
    auto shown = run("wg", {"show", ifname, "allowed-ips"});
    require(shown, "wg show " + ifname);
    QHash<QString, QString> current;
    for (const auto& line : shown.output.split('\n', Qt::SkipEmptyParts)) {
        auto parts = line.split('\t');
        current.insert(parts.value(0), parts.value(1).trimmed());
    }
    // Stale peers are removed first. Then any wanted peer whose allowed-ips text differs is set.
    // For example, a device moved to host 5 is updated to prefix::5/128, and unchanged peers run
    // no command.
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (!wanted.contains(it.key()))
            require(run("wg", {"set", ifname, "peer", it.key(), "remove"}), "wg remove peer");
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (current.value(it.key()) != it.value())
            require(run("wg", {"set", ifname, "peer", it.key(), "allowed-ips", it.value()}), "wg set peer");
    }

    // Created only once per network. It must come after the address step, since it binds
    // [prefix::1]:80. tandrelID is captured by value because the network reference does not
    // outlive this call.
    if (!hub->api) {
        QString tandrelID = network.tandrelID;
        auto api = std::make_unique<ApiHttpServer>(
            "hub " + ifname,
            [this, tandrelID](const QByteArray& method, const QString& path, const QByteArray& body, bool) {
                auto apiPath = networkApiPath(path);
                if (!apiPath)
                    return HttpAnswer{404, R"({"error":404,"msg":"The in-network API is under /api/"})"};
                return m_service.handleNetwork(method, *apiPath, body, tandrelID);
            },
            m_settings.logRequests);
        QHostAddress address(serverAddress(network.prefix));
        if (!api->listen(address, 80))
            throw TandrelError(QString("Cannot listen on [%1]:80").arg(address.toString()));
        hub->api = std::move(api);
    }
}

// Static: it needs only the store to derive the interface names. Only interfaces that existed and
// were deleted successfully are reported; a failed delete is skipped silently.
QStringList Hub::tearDown(DevnetStore& store)
{
    QStringList removed;
    for (const auto& network : store.networks()) {
        QString ifname = interfaceName(network);
        if (interfaceExists(ifname) && run("ip", {"link", "delete", "dev", ifname}).exitCode == 0)
            removed.append(ifname);
    }
    return removed;
}

} // namespace Devnet
