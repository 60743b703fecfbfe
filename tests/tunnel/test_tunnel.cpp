/*
 * Tests how the tunnel is started and stopped: the configuration file it writes, its name and
 * permissions, and the connector calls it makes. It also tests that the real connector refuses bad
 * input. Each tunnel test builds a TestEnv, a FakeConnector that exits with a chosen code, and
 * usually a current network set through AppState. It then runs a Utils task through runTask and
 * compares the files in the wg folder with connector.calls(), which holds one tab-joined argument
 * line per connector run. The connector tests run TANDREL_CONNECTOR_BINARY directly and expect
 * exit code 2 with a matching message on standard error.
 */
#include "core/common/error.h"
#include "core/state/app_state.h"
#include "core/store/files.h"
#include "core/tunnel/tunnel.h"
#include "platform/connector.h"
#include "platform/tunnel_name.h"
#include "tests/support/fake_connector.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The address defaults to one that has a full four-group prefix, and the address parameter lets
// tests pass addresses without one. The second peer carries a fourth field and a comma-separated
// AllowedIPs list, and configurationText shows what of it reaches the file.
WgConfigModel config(const QString& address = "fd12:3456:789a:1::5/128")
{
    WgConfigModel c;
    c.interface = {"cHOvufX2PQ5xFVd=", address, 52001};
    c.peers = {{"aHViLWtleQ==", "hub.example:51820", "fd12:3456:789a:1::/64", std::nullopt},
               {"b3RoZXIta2V5", "[2001:db8::7]:51821", "10.9.0.0/16, fd00::/8", "cHNr"}};
    return c;
}

// Builds a network record for id whose setup response carries config(). The id therefore decides
// both the file name and the tunnel name.
Tandrel network(const QString& id)
{
    TandrelSetupResponse r;
    r.tandrelID = id;
    r.wgConfig = config();
    return {id, "device-" + id, "Network " + id, r};
}

QString wgFolder() { return QDir(appDataFolderPath).filePath("wg"); }

// Hidden files are listed too, so a stray dot-file left in the folder makes the exact-list
// comparisons fail.
QStringList wgFiles() { return QDir(wgFolder()).entryList(QDir::Files | QDir::Hidden); }

} // namespace

class TestTunnel : public QObject {
    Q_OBJECT

private slots:
    // Each section ends with a blank line, the peers follow a "# Peers" line, and the second
    // peer's fourth field appears nowhere in the text.
    void configurationText()
    {
        // The pre-shared key travels in the record but never into the file.
        const QString expected = "[Interface]\n"
                                 "PrivateKey = cHOvufX2PQ5xFVd=\n"
                                 "Address = fd12:3456:789a:1::5/128\n"
                                 "ListenPort = 52001\n"
                                 "\n"
                                 "# Peers\n"
                                 "[Peer]\n"
                                 "PublicKey = aHViLWtleQ==\n"
                                 "Endpoint = hub.example:51820\n"
                                 "AllowedIPs = fd12:3456:789a:1::/64\n"
                                 "\n"
                                 "[Peer]\n"
                                 "PublicKey = b3RoZXIta2V5\n"
                                 "Endpoint = [2001:db8::7]:51821\n"
                                 "AllowedIPs = 10.9.0.0/16, fd00::/8\n"
                                 "\n";
        QCOMPARE(config().toWgConfig(), expected);
    }

    // The "no connector" row still writes the file and sets the server address, but it returns
    // false and records no call.
    void start_data()
    {
        QTest::addColumn<bool>("connectorPresent");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("expected");
        QTest::newRow("installed") << true << 0 << true;
        QTest::newRow("connector failed") << true << 1 << false;
        QTest::newRow("no connector") << false << 0 << false;
    }

    // The file is written for the current network, readable by its owner only, and handed
    // to the connector by its full path.
    void start()
    {
        QFETCH(bool, connectorPresent);
        QFETCH(int, exitCode);
        QFETCH(bool, expected);
        TestEnv env;
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root(), exitCode);
        // Points TANDREL_CONNECTOR at a path under the test root that does not exist, so the
        // connector cannot be run at all.
        if (!connectorPresent)
            qputenv("TANDREL_CONNECTOR", QDir(env.root()).filePath("missing/tandrel-connector").toUtf8());
        // The ID has 12 characters, so the file is simply "tn" + ID + ".conf" with no hashing.
        AppState::setUserCurrentTandrel(network("a1B2c3d4e5f6"));
        // A file left by an earlier run, readable by all: replaced, and no longer readable.
        QDir().mkpath(wgFolder());
        const QString path = QDir(wgFolder()).filePath("tna1B2c3d4e5f6.conf");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale");
        old.close();
        // Makes the stale file readable by all. After the start it must hold the new text with
        // mode 0600, which shows it was replaced and not left as it was.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);

        QCOMPARE(runTask(Utils::startTunnelWithConfig(config())), expected);

        // The server address comes from the interface address: the first four groups,
        // fd12:3456:789a:1, followed by ::1. It is set even in the rows where the connector fails
        // or is missing.
        QCOMPARE(AppState::serverAddress, std::optional<QString>("fd12:3456:789a:1::1"));
        QCOMPARE(wgFiles(), QStringList{"tna1B2c3d4e5f6.conf"});
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), config().toWgConfig());
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
        QCOMPARE(mode_t(info.st_mode & 07777), mode_t(0600));
        // The connector receives the file's full path, not a relative one and not the bare tunnel
        // name.
        const QStringList expectedCalls = connectorPresent ? QStringList{"/installtunnelservice\t" + path} : QStringList{};
        QCOMPARE(connector.calls(), expectedCalls);
    }

    // With no current network the start returns false. It still creates the wg folder, but it
    // writes no file and makes no connector call.
    void startWithoutCurrentNetwork()
    {
        TestEnv env;
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root());
        QVERIFY(!runTask(Utils::startTunnelWithConfig(config())));
        QVERIFY(QFileInfo(wgFolder()).isDir());
        QCOMPARE(wgFiles(), QStringList{});
        QCOMPARE(connector.calls(), QStringList{});
    }

    // Neither address has the four IPv6 groups the server address is built from. The start must
    // throw TandrelError before it writes a file or runs the connector.
    void addressWithoutPrefixRaisesBeforeWriting_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("three groups") << "fd12:3456:5/128";
        QTest::newRow("IPv4 only") << "10.9.0.5/32";
    }

    void addressWithoutPrefixRaisesBeforeWriting()
    {
        QFETCH(QString, address);
        TestEnv env;
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root());
        AppState::setUserCurrentTandrel(network("net1"));
        QVERIFY_THROWS_EXCEPTION(TandrelError, runTask(Utils::startTunnelWithConfig(config(address))));
        QCOMPARE(wgFiles(), QStringList{});
        QCOMPARE(connector.calls(), QStringList{});
    }

    // With no current network there is no name to remove, so stopping returns false without
    // running the connector.
    void stopWithoutNetwork()
    {
        TestEnv env;
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root());
        QVERIFY(!runTask(Utils::stopTunnel()));
        QCOMPARE(connector.calls(), QStringList{});
    }

    void stop_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::newRow("removed") << 0;
        QTest::newRow("connector failed") << 1;
    }

    // The tunnel name is "tn" + "net1", and the task's result follows the connector's exit code.
    void stop()
    {
        QFETCH(int, exitCode);
        TestEnv env;
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root(), exitCode);
        AppState::setUserCurrentTandrel(network("net1"));
        QCOMPARE(runTask(Utils::stopTunnel()), exitCode == 0);
        QCOMPARE(connector.calls(), QStringList{"/uninstalltunnelservice\ttnnet1"});
    }

    void sameNameAcrossRuns_data()
    {
        QTest::addColumn<QString>("tandrelID");
        QTest::addColumn<QString>("name");
        // The ID has 13 characters, so "tn" + ID gives 15 characters, which still fits and needs
        // no hashing.
        QTest::newRow("fits") << "a1B2c3d4e5f6a" << "tna1B2c3d4e5f6a";
        // Longer than an interface name holds, or characters no file name may hold: "tn" and
        // the first 13 hex digits of the ID's SHA-256. Changing this strands installed tunnels.
        QTest::newRow("too long") << "0123456789abcdefXYZ" << "tnb19dd0d3436da";
        QTest::newRow("path characters") << "../../etc/x" << "tn56da1a2ef2dfa";
    }

    // A tunnel installed by one run of the application is removed by name by a later one.
    void sameNameAcrossRuns()
    {
        QFETCH(QString, tandrelID);
        QFETCH(QString, name);
        TestEnv env;
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root());
        AppState::setUserCurrentTandrel(network(tandrelID));
        QVERIFY(runTask(Utils::startTunnelWithConfig(config())));
        QCOMPARE(wgFiles(), QStringList{name + ".conf"});
        QCOMPARE(Utils::wgConfigFilePath(tandrelID), QDir(wgFolder()).filePath(name + ".conf"));

        // Clearing the application state means the stop can only rebuild the tunnel name from the
        // ID it is given.
        TestEnv::resetState();
        QVERIFY(runTask(Utils::stopTunnel(tandrelID)));
        // The uninstalled name must equal the base name of the file the install was handed, which
        // ties the two runs together by name.
        const QString installed = QFileInfo(connector.calls().value(0).section('\t', 1)).completeBaseName();
        QCOMPARE(connector.calls(), (QStringList{"/installtunnelservice\t" + Utils::wgConfigFilePath(tandrelID),
                                                 "/uninstalltunnelservice\t" + installed}));
        QCOMPARE(installed, name);
        QVERIFY(Platform::isValidTunnelName(name.toStdString()));
    }

    // Every connector call exits with 1, yet the task still returns true and tries to uninstall
    // each network's tunnel.
    void stopAllTunnelsIgnoresFailures()
    {
        TestEnv env;
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root(), 1);
        AppState::userTandrelMap.insert("b", network("b"));
        AppState::userTandrelMap.insert("a", network("a"));
        QVERIFY(runTask(Utils::stopAllTunnels()));
        QCOMPARE(connector.calls(), (QStringList{"/uninstalltunnelservice\ttnb", "/uninstalltunnelservice\ttna"}));
    }

    void connectorRefuses_data()
    {
        QTest::addColumn<QStringList>("args");
        // In each path, %dir% becomes the temporary folder, and a config, when given, is written
        // with owner-only rights. The message only has to appear somewhere in standard error.
        QTest::addColumn<QByteArray>("config"); // written to "%dir%/tnlab.conf" when set
        QTest::addColumn<QString>("message");
        const QByteArray good = config().toWgConfig().toUtf8();
        const QString file = "%dir%/tnlab.conf";
        QTest::newRow("no arguments") << QStringList{} << QByteArray() << "usage";
        QTest::newRow("extra argument") << QStringList{"/uninstalltunnelservice", "tnlab", "x"} << QByteArray() << "usage";
        QTest::newRow("unknown switch") << QStringList{"/runthis", "tnlab"} << QByteArray() << "unknown switch";
        QTest::newRow("other interface") << QStringList{"/uninstalltunnelservice", "eth0"} << QByteArray() << "not a tunnel name";
        QTest::newRow("name with a command") << QStringList{"/uninstalltunnelservice", "tn$(reboot)"} << QByteArray()
                                            << "not a tunnel name";
        // This name has 16 characters, one more than the 15 the generated names reach.
        QTest::newRow("name too long") << QStringList{"/uninstalltunnelservice", "tn0123456789abcd"} << QByteArray()
                                      << "not a tunnel name";
        QTest::newRow("relative path") << QStringList{"/installtunnelservice", "wg/tnlab.conf"} << good << "absolute path";
        QTest::newRow("dot-dot path") << QStringList{"/installtunnelservice", "%dir%/../tnlab.conf"} << good << "absolute path";
        QTest::newRow("not .conf") << QStringList{"/installtunnelservice", "%dir%/tnlab.txt"} << good << "absolute path";
        QTest::newRow("missing file") << QStringList{"/installtunnelservice", "%dir%/tnother.conf"} << good << "cannot open";
        const QByteArray hook = good + "[Interface]\nPostUp = touch /tmp/owned\n";
        QTest::newRow("hook") << QStringList{"/installtunnelservice", file} << hook << "\"postup\" is not allowed";
        // Keys are matched regardless of case and reported in lower case, both here and in the DNS
        // row.
        QTest::newRow("hook in lower case") << QStringList{"/installtunnelservice", file}
                                           << QByteArray("[interface]\npredown=id\n") << "\"predown\" is not allowed";
        QTest::newRow("DNS") << QStringList{"/installtunnelservice", file} << QByteArray(good).replace("ListenPort", "DNS")
                            << "\"dns\" is not allowed";
        QTest::newRow("glob in address") << QStringList{"/installtunnelservice", file}
                                        << QByteArray("[Interface]\nAddress = /*\n") << "characters";
        QTest::newRow("unknown section") << QStringList{"/installtunnelservice", file}
                                        << QByteArray("[Interface]\n[Hooks]\n") << "unknown section";
        QTest::newRow("no interface") << QStringList{"/installtunnelservice", file} << QByteArray("# nothing\n")
                                     << "no [Interface]";
    }

    // Whatever rights it runs with, the connector checks its input before it does anything.
    void connectorRefuses()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, config);
        QFETCH(QString, message);
        QTemporaryDir dir;
        if (!config.isEmpty()) {
            QFile f(dir.filePath("tnlab.conf"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(config);
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        args.replaceInStrings("%dir%", dir.path());
        QProcess p;
        p.start(TANDREL_CONNECTOR_BINARY, args);
        QVERIFY(p.waitForFinished(10000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(err.contains(message), qPrintable(err));
        // Besides refusing, the connector must leave no copy of the config at this path.
        QVERIFY(!QFile::exists("/run/tandrel-connector/tnlab.conf"));
    }

    void connectorRefusesFilesOthersMayChange_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        // Group write permission alone is enough for the file to be refused. In the link row the
        // target is 0600, but opening through the link still fails.
        QTest::newRow("group-writable") << false << 0620 << "written by other users";
        QTest::newRow("link") << true << 0600 << "cannot open";
    }

    void connectorRefusesFilesOthersMayChange()
    {
        QFETCH(bool, link);
        QFETCH(int, mode);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString real = dir.filePath(link ? "real.conf" : "tnlab.conf");
        QFile f(real);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config().toWgConfig().toUtf8());
        f.close();
        QVERIFY(::chmod(QFile::encodeName(real).constData(), mode_t(mode)) == 0);
        if (link)
            QVERIFY(QFile::link(real, dir.filePath("tnlab.conf")));
        QProcess p;
        p.start(TANDREL_CONNECTOR_BINARY, {"/installtunnelservice", dir.filePath("tnlab.conf")});
        QVERIFY(p.waitForFinished(10000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(err.contains(message), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestTunnel)
#include "test_tunnel.moc"
