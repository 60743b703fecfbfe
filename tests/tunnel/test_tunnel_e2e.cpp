// Real tunnels: two devices of one development network, each in a network namespace of its
// own, brought up through the shipped connector (wg-quick, and wireguard-go where the kernel
// has no WireGuard). Needs root; skipped only where namespaces cannot be made.

#include "core/crypto/rsa_key.h"
#include "core/state/app_state.h"
#include "core/tunnel/tunnel.h"
#include "devnet/hub.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/tunnel/tunnel_lab.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace {

Tandrel networkRecord(const LabDevice& d)
{
    TandrelSetupResponse r;
    r.deviceID = d.device.deviceID;
    r.tandrelID = d.device.tandrelID;
    r.wgConfig = d.wgConfig;
    return {d.device.tandrelID, d.device.deviceID, "Lab", r};
}

// Reads a running program's output into `seen` until it holds `line`.
bool waitForLine(QProcess* p, QByteArray& seen, const QByteArray& line, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        seen += p->readAllStandardOutput();
        if (seen.split('\n').contains(line))
            return true;
        if (p->state() == QProcess::NotRunning)
            return false;
        p->waitForReadyRead(100);
    }
    return false;
}

// The single line of `out` that starts with `prefix`, split at blanks.
QList<QByteArray> lineStarting(const QByteArray& out, const QByteArray& prefix)
{
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(prefix))
            return line.split(' ');
    return {};
}

} // namespace

class TestTunnelE2e : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString reason = TunnelLab::unavailableReason();
        if (reason.isEmpty())
            return;
        // CI runs as root with every tool installed: there a skip would hide a broken lab.
        if (runningInCi())
            QFAIL(qPrintable("CI=true, but no network namespaces: " + reason));
        skipWholeTest("no network namespaces here: " + reason);
    }

    void cleanup() { qunsetenv("TANDREL_CONNECTOR"); }

    void tunnelsThroughTheHub()
    {
        try {
            TestEnv env;
            TunnelLab lab;
            lab.start();
            const LabDevice& a = lab.addNetworkOwner("a");
            const LabDevice& b = lab.addMember("b", a);
            QCOMPARE(a.serverAddress, b.serverAddress);
            QVERIFY(a.tunnelAddress != b.tunnelAddress);
            // Without its tunnel a device does not reach the network.
            QCOMPARE(lab.httpStatus(a, a.networkApiUrl()), 0);

            // A through the application's own code: its file, its connector call.
            AppState::setUserCurrentTandrel(networkRecord(a));
            qputenv("TANDREL_CONNECTOR", lab.connectorWrapper(a).toUtf8());
            QVERIFY(runTask(Utils::startTunnelWithConfig(a.wgConfig)));
            QCOMPARE(AppState::serverAddress, std::optional<QString>(a.serverAddress));
            // B directly through the connector, then twice at the same time (a reconnection
            // while switching networks): the runs take turns and both succeed.
            const LabRun up = lab.installTunnel(b);
            QVERIFY2(up.ok(), qPrintable(up.describe()));
            const QStringList install{TunnelLab::connector(), "/installtunnelservice", TunnelLab::tunnelConfigPath(b)};
            QProcess* first = lab.spawn(b, install);
            QProcess* second = lab.spawn(b, install);
            for (QProcess* run : {first, second}) {
                QVERIFY(run->waitForFinished(30000));
                QVERIFY2(run->exitCode() == 0, qPrintable(TunnelLab::errorOutput(run)));
            }

            // The in-network API answers through each tunnel (which also makes each device
            // known to the hub: the configuration has no keep-alive).
            for (const LabDevice* d : {&b, &a}) {
                const QString unreachable = lab.waitUntilReachable(*d, d->networkApiUrl());
                QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable));
            }

            // Device to device, through the hub: A reaches a listener on B's tunnel address.
            QProcess* listener = lab.spawn(b, {TunnelLab::labTool(), "listen", b.tunnelAddress, "4012"});
            QVERIFY2(TunnelLab::waitForOutput(listener, "listening"), qPrintable(TunnelLab::errorOutput(listener)));
            const LabRun reached = lab.run(a, {TunnelLab::labTool(), "connect", b.tunnelAddress, "4012"});
            QVERIFY2(reached.ok(), qPrintable(reached.describe()));
            QCOMPARE(QString::fromUtf8(reached.out).trimmed(),
                     QString("tandrel-lab %1 greets %2").arg(b.tunnelAddress, a.tunnelAddress));

            // Starting again replaces the running tunnel.
            QVERIFY(runTask(Utils::startTunnelWithConfig(a.wgConfig)));
            const QString unreachable = lab.waitUntilReachable(a, a.networkApiUrl());
            QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable));

            // Stopping removes it; a second stop finds nothing to remove.
            QVERIFY(runTask(Utils::stopTunnel()));
            QVERIFY(!lab.tunnelInterfaceExists(a));
            QCOMPARE(lab.httpStatus(a, a.networkApiUrl()), 0);
            QVERIFY(!runTask(Utils::stopTunnel()));

            // A tunnel whose connector copy is gone is still removed by name.
            QVERIFY(lab.run(b, {"rm", "/run/tandrel-connector/" + b.tunnelName() + ".conf"}).ok());
            const LabRun down = lab.uninstallTunnel(b);
            QVERIFY2(down.ok(), qPrintable(down.describe()));
            QVERIFY(!lab.tunnelInterfaceExists(b));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // Two devices' endpoints across their tunnels: an event through the queue and one posted
    // directly, each opened and handled by the receiver (the queued one confirmed, so it does
    // not come back); a file fetched from the other's endpoint.
    void endpointsThroughTunnels()
    {
        try {
            TestEnv env;
            TunnelLab lab;
            lab.start();
            const LabDevice& a = lab.addNetworkOwner("a");
            const LabDevice& b = lab.addMember("b", a);
            for (const LabDevice* d : {&a, &b}) {
                const LabRun up = lab.installTunnel(*d);
                QVERIFY2(up.ok(), qPrintable(up.describe()));
                const QString unreachable = lab.waitUntilReachable(*d, d->networkApiUrl());
                QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable));
            }

            const QString offered = b.home + "/offered.bin";
            {
                QFile f(offered);
                QVERIFY(f.open(QIODevice::WriteOnly));
                QByteArray block(1 << 20, Qt::Uninitialized);
                for (int i = 0; i < 24; ++i) {
                    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
                    f.write(block);
                }
                f.write("tail");
            }
            QProcess* server = lab.spawn(b, {ENDPOINT_PEER_BINARY, "serve", "file-lab", offered, "offered.bin"}, TunnelLab::peerEnv(b));
            QByteArray seen;
            QVERIFY2(waitForLine(server, seen, "ready"), qPrintable(TunnelLab::errorOutput(server)));
            QCOMPARE(lab.httpStatus(a, "http://[" + b.tunnelAddress + "]:4012/ping"), 200);

            // Through the queue only: B's poll opens it, hands it to its handler and confirms it.
            const LabRun queued = lab.run(a, {ENDPOINT_PEER_BINARY, "send", b.device.deviceID, "hello", "queued"}, TunnelLab::peerEnv(a));
            QVERIFY2(queued.ok() && lineStarting(queued.out, "sent ").value(2) == "1", qPrintable(queued.describe()));
            QVERIFY2(waitForLine(server, seen, "handled 1"), qPrintable(seen + TunnelLab::errorOutput(server)));
            OJson listRequest;
            listRequest["deviceRSA"] = JsonUtil::str(b.device.deviceID);
            const TestAnswer left = lab.api().postNetwork("event/list", listRequest, b.device);
            QCOMPARE(left.status, 200);
            QVERIFY2(left.content.contains("events") && left.content["events"].is_array() && left.content["events"].empty(),
                     left.content.dump().c_str());
            // The next poll finds nothing to handle: a poll that began after the event was
            // confirmed (the second from now), and the one after it, come back; then look.
            const int pollsSoFar = seen.count("polled ");
            QVERIFY2(waitForLine(server, seen, QString("polled %1").arg(pollsSoFar + 3).toUtf8()),
                     qPrintable(seen + TunnelLab::errorOutput(server)));
            QVERIFY2(!seen.contains("handled 2"), seen.constData());

            // Directly only, to B's endpoint through both tunnels.
            const LabRun direct = lab.run(a, {ENDPOINT_PEER_BINARY, "send", b.device.deviceID, "hi", "direct"}, TunnelLab::peerEnv(a));
            QVERIFY2(direct.ok() && lineStarting(direct.out, "sent ").value(2) == "1", qPrintable(direct.describe()));
            QVERIFY2(waitForLine(server, seen, "handled 2"), qPrintable(seen + TunnelLab::errorOutput(server)));

            const LabRun fetched =
                lab.run(a, {ENDPOINT_PEER_BINARY, "fetch", b.device.deviceID, "file-lab", a.home + "/fetched.bin"},
                        TunnelLab::peerEnv(a), 60000);
            QVERIFY2(fetched.ok(), qPrintable(fetched.describe()));
            QFile original(offered);
            QVERIFY(original.open(QIODevice::ReadOnly));
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(&original);
            QCOMPARE(lineStarting(fetched.out, "fetched "), (QList<QByteArray>{"fetched", hash.result().toHex(), "1"}));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // The lab leaves no namespace, interface, mount or process behind.
    void teardownLeavesNothing()
    {
        // This lab's userspace tunnels, by their interfaces' names: other labs may run meanwhile.
        QStringList userspace;
        QStringList namespaces;
        QString hostIf;
        QString state;
        try {
            TunnelLab lab;
            lab.start();
            const LabDevice& a = lab.addNetworkOwner("a");
            const LabRun up = lab.installTunnel(a);
            QVERIFY2(up.ok(), qPrintable(up.describe()));
            namespaces = lab.namespaces();
            hostIf = lab.hostInterface();
            state = lab.devnetState();
            QCOMPARE(namespaces.size(), 2);
            QVERIFY(processCount("--state " + state) == 1);
            Devnet::NetworkRow network;
            network.tandrelID = a.device.tandrelID;
            userspace = {"wireguard-go " + a.tunnelName(), "wireguard-go " + Devnet::Hub::interfaceName(network)};
            if (!QFile::exists("/sys/module/wireguard")) // else the kernel's WireGuard runs them
                for (const QString& tunnel : userspace)
                    QVERIFY2(processCount(tunnel) > 0, qPrintable(tunnel));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        const QString listed = output({"ip", "netns", "list"});
        for (const QString& netns : namespaces)
            QVERIFY2(!listed.contains(netns), qPrintable(listed));
        QVERIFY(!output({"ip", "link", "show"}).contains(hostIf));
        // Only this lab's mounts: other engineers' labs may run on this machine at the same time.
        const QString labName = namespaces.value(0).section('-', 0, -2); // tandrel-lab-<id>
        const QByteArray labRun = ("/run/tandrel-lab/" + labName.mid(QString("tandrel-lab-").size())).toUtf8();
        QVERIFY2(!labRun.endsWith('/'), labRun.constData());
        QFile mounts("/proc/self/mountinfo");
        QVERIFY(mounts.open(QIODevice::ReadOnly));
        const QByteArray mounted = mounts.readAll();
        QVERIFY(!mounted.contains(labRun + ' ') && !mounted.contains(labRun + '/'));
        QCOMPARE(processCount("--state " + state), 0);
        for (const QString& tunnel : userspace)
            QVERIFY2(processCount(tunnel) == 0, qPrintable(tunnel));
    }

private:
    static QString output(const QStringList& command)
    {
        QProcess p;
        p.start(command.first(), command.mid(1));
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Live processes (killed ones may stay zombies a moment) whose command line holds `text`.
    static int processCount(const QString& text)
    {
        int count = 0;
        for (const QString& line : output({"ps", "-eo", "stat=,args="}).split('\n', Qt::SkipEmptyParts))
            count += !line.trimmed().startsWith('Z') && line.contains(text) && !line.contains("ps -eo");
        return count;
    }
};

QTEST_GUILESS_MAIN(TestTunnelE2e)
#include "test_tunnel_e2e.moc"
