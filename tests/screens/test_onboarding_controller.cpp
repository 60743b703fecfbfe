// The start-up decision of the first screen, driven through its controller on prepared stores.

#include "core/common/first_frame.h"
#include "core/common/timer_source.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/rsa_key.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/files.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_connector.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "ui/screens/onboarding/onboarding_controller.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// "n1" has a WireGuard configuration; "n1!" stands for a network "n1" without one.
Tandrel network(QString config)
{
    // A trailing '!' marks a network without a WireGuard configuration: "n1!" gives id "n1" with
    // configured false, while "n1" gives id "n1" with configured true.
    const bool configured = !config.endsWith('!');
    const QString id = configured ? config : config.chopped(1);
    // The digits after the first character give the index, so "n2" yields 2 and the prefix
    // "fd00:0:0:2". The expected server address in decidesAtStartUp is built from the same digits.
    const int index = id.mid(1).toInt();
    TandrelSetupResponse setup;
    setup.deviceID = "dev-" + id;
    setup.tandrelID = id;
    setup.prefixIpv6 = QString("fd00:0:0:%1").arg(index);
    if (configured) {
        WgConfigModel wg;
        // The interface is stored with no private key. The assertion on the in-memory setup after
        // start-up expects the device's own WireGuard private key to be filled in.
        wg.interface = {std::nullopt, QString("fd00:0:0:%1::5/128").arg(index), 51820};
        wg.peers = {{"aHViLWtleQ==", "127.0.0.1:51820", QString("fd00:0:0:%1::/64").arg(index), std::nullopt}};
        setup.wgConfig = wg;
    }
    // The display name is "Network " plus the id, and the device id is "dev-" plus the id.
    return {id, setup.deviceID, "Network " + id, setup};
}

void setMarker(int marker)
{
    // The marker key is removed and synced before anything is written, so a marker of -1 leaves no
    // marker at all rather than a value from an earlier case.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Tandrel", "Tandrel");
    settings.remove(StoreKeys::isEncryptedApp2);
    settings.sync();
    // A marker of 0 stores false and 1 stores true; a negative marker stays absent.
    if (marker >= 0)
        QVERIFY(Utils::saveToUserDefaults(marker == 1));
}

} // namespace

class TestOnboardingController : public QObject {
    Q_OBJECT

    RsaKeyPair m_oldKeys;
    ClosedPort m_closedPort;

    // A store as an earlier run of the application left it: device keys, networks, a current
    // network, the marker, a file in the temporary folder; then a fresh process.
    void prepare(const TestEnv& env, int marker, const QStringList& networks, const QString& current)
    {
        // The old RSA pair is stored before the check runs, so each case can tell whether start-up
        // replaced the keys.
        storeDeviceRsaKeys(m_oldKeys, false);
        // These calls are made for their side effect of putting a WireGuard key pair and an AES
        // password in the store. decidesAtStartUp later dereferences the stored WireGuard private
        // key.
        Utils::getDeviceWireGuardKeyPair();
        Utils::getDeviceAESPassword();
        for (const QString& config : networks) {
            const Tandrel t = network(config);
            QVERIFY(Utils::saveTandrelForTandrelID(t, *t.tandrelID));
            // Only the network whose id equals `current` is also saved as current. An empty
            // `current` matches none, since every id here is non-empty.
            if (*t.tandrelID == current)
                QVERIFY(Utils::saveCurrentTandrel(t));
        }
        setMarker(marker);
        // A nested stray file is placed in the temporary folder, so that the check must remove
        // subfolders as well as files for the folder to end up empty.
        const QString tmp = Utils::getAppDataTmpFolder(env.dataFolder());
        QDir(tmp).mkpath("left/over");
        QFile stray(QDir(tmp).filePath("left/over/file.bin"));
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write("x");
        stray.close();
        // Clearing the in-memory state imitates a fresh process: only what was written to the
        // store survives into the controller's check.
        AppState::resetAllFields();
    }

private slots:
    void initTestCase()
    {
        // One RSA pair serves every case. prepare writes it into each case's new store.
        m_oldKeys = Utils::createRSAKeyPair();
        // The device endpoint and the event fetch have nowhere real to go.
        qputenv("TANDREL_DEVICE_PORT", "0");
        // The URL points at a port with nothing listening, so any event fetch fails instead of
        // reaching a real server.
        qputenv("TANDREL_NETWORK_API_URL", QString("http://127.0.0.1:%1/api/").arg(m_closedPort.port()).toUtf8());
    }

    void cleanupTestCase()
    {
        qunsetenv("TANDREL_DEVICE_PORT");
        qunsetenv("TANDREL_NETWORK_API_URL");
    }

    void decidesAtStartUp_data()
    {
        QTest::addColumn<int>("marker"); // -1 absent, 0 false, 1 true
        QTest::addColumn<QStringList>("networks");
        QTest::addColumn<QString>("storedCurrent");
        QTest::addColumn<bool>("joinOption"); // else the shell
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<bool>("freshKeys");

        // No marker and no networks: the join option appears, nothing becomes current, no tunnel
        // starts, and keys are generated anew.
        QTest::newRow("first start ever") << -1 << QStringList{} << "" << true << "" << false << true;
        // With the marker true and no current network, the first network in the map ("n1") becomes
        // current and its tunnel is installed.
        QTest::newRow("two networks, none current") << 1 << QStringList{"n1", "n2"} << "" << false << "n1" << true << false;
        QTest::newRow("a stored current network") << 1 << QStringList{"n1", "n2"} << "n2" << false << "n2" << true << false;
        // A stored false marker with networks: storage starts over. Keys are replaced, both
        // networks are wiped, and the join option is shown.
        QTest::newRow("after a full reset") << 0 << QStringList{"n1", "n2"} << "n2" << true << "" << false << true;
        // "n1" is current but has no WireGuard configuration, so the join option is shown and no
        // tunnel is asked for, while the keys are kept.
        QTest::newRow("a network without WireGuard configuration")
            << 1 << QStringList{"n1!"} << "n1" << true << "n1" << false << false;
    }

    void decidesAtStartUp()
    {
        QFETCH(int, marker);
        QFETCH(QStringList, networks);
        QFETCH(QString, storedCurrent);
        QFETCH(bool, joinOption);
        QFETCH(QString, current);
        QFETCH(bool, tunnel);
        QFETCH(bool, freshKeys);

        TestEnv env;
        env.openStore();
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root());
        prepare(env, marker, networks, storedCurrent);
        // Both old keys are read before the controller runs. Their later inequality must match
        // freshKeys.
        const QString oldRsaPub = *Utils::getFromSecureStore(StoreKeys::rsaPubKey);
        const QString oldWgPvt = *Utils::getFromSecureStore(StoreKeys::wgPvtKey);

        OnboardingController c;
        QSignalSpy shell(&c, &OnboardingController::containerScreenRequested);
        runTask(c._checkExistent());

        // isLoaded being true means the join option. Otherwise containerScreenRequested must have
        // fired exactly once.
        QCOMPARE(c.isLoaded(), joinOption);
        QCOMPARE(shell.size(), joinOption ? 0 : 1);
        // Every row ends with the marker stored as true, whatever it was before.
        QCOMPARE(Utils::readFromUserDefaults(), std::optional<bool>(true));
        // Hidden entries are counted too, so a dot-file left in the temporary folder would fail
        // this check.
        QVERIFY(QDir(Utils::getAppDataTmpFolder(env.dataFolder())).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

        const auto& now = AppState::userCurrentTandrel();
        // A current network without an id compares as "?", which matches no expected value.
        QCOMPARE(now ? now->tandrelID.value_or("?") : QString(), current);
        // Only a stored current network is written back; a first network taken from the map
        // is current in memory only.
        QCOMPARE(Utils::getFromSecureStore(StoreKeys::tandrelData).has_value(), !storedCurrent.isEmpty() && !freshKeys);

        for (const QString& key : {StoreKeys::rsaPvtKey, StoreKeys::rsaPubKey, StoreKeys::wgPvtKey, StoreKeys::wgPubKey,
                                   StoreKeys::aesUserPassword})
            QVERIFY2(Utils::getFromSecureStore(key).has_value(), qPrintable(key));
        // The comparison of the key changing against freshKeys checks both directions: a kept key
        // must be unchanged, and a fresh one must differ.
        QCOMPARE(*Utils::getFromSecureStore(StoreKeys::rsaPubKey) != oldRsaPub, freshKeys);
        QCOMPARE(*Utils::getFromSecureStore(StoreKeys::wgPvtKey) != oldWgPvt, freshKeys);
        if (freshKeys) {
            // Storage started over: no network is left anywhere.
            QVERIFY(AppState::userTandrelMap.isEmpty());
            QVERIFY(!Utils::getFromSecureStore(StoreKeys::userTandrelMapKey));
            for (const QString& config : networks)
                QVERIFY(!Utils::getFromSecureStore(StoreKeys::userTandrelKey(config)));
        } else {
            // With keys kept, every prepared network is loaded into the map, including one without
            // a configuration.
            QCOMPARE(AppState::userTandrelMap.size(), networks.size());
        }

        if (tunnel) {
            // Exactly one connector call is made: an install of the configuration file of the
            // current network.
            QCOMPARE(connector.calls(), QStringList{"/installtunnelservice\t" + Utils::wgConfigFilePath(current)});
            QFile conf(Utils::wgConfigFilePath(current));
            QVERIFY(conf.open(QIODevice::ReadOnly));
            // The written file carries the device's kept WireGuard private key, read before
            // start-up.
            QVERIFY(conf.readAll().contains(("PrivateKey = " + oldWgPvt + "\n").toUtf8()));
            // The server address is the network prefix plus "::1", so "n2" gives "fd00:0:0:2::1".
            QCOMPARE(AppState::serverAddress, std::optional<QString>(QString("fd00:0:0:%1::1").arg(current.mid(1))));
            QCOMPARE(now->tandrelSetupResponse.wgConfig->interface.privateKey, std::optional<QString>(oldWgPvt));
        } else {
            QVERIFY(connector.calls().isEmpty());
        }
    }

    // With the first frame still to come, the shell is asked for at once; the tunnel waits
    // until the frame is shown, and the check ends only once the tunnel was started.
    void theShellComesBeforeTheTunnel()
    {
        TestEnv env;
        env.openStore();
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root());
        prepare(env, 1, {"n1"}, "n1");

        FirstFrame::hold();
        OnboardingController c;
        QSignalSpy shell(&c, &OnboardingController::containerScreenRequested);
        bool done = false;
        // The coroutine runs until its first suspension. The flag is set only after _checkExistent
        // has finished completely.
        [](OnboardingController& c, bool& done) -> QCoro::Task<> {
            co_await c._checkExistent();
            done = true;
        }(c, done);
        // QTRY_COMPARE spins the event loop until the shell request arrives.
        QTRY_COMPARE(shell.size(), 1);
        QVERIFY(connector.calls().isEmpty());
        QVERIFY(!done);

        FirstFrame::release();
        // This waits for the tunnel install to be started once the frame is released.
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QCOMPARE(connector.calls(), QStringList{"/installtunnelservice\t" + Utils::wgConfigFilePath("n1")});
        // Releasing the frame must not ask for the shell a second time.
        QCOMPARE(shell.size(), 1);
    }

    void removalMessageOneSecondLaterOnce()
    {
        TestEnv env;
        env.openStore();
        FakeConnector connector(FAKE_CONNECTOR_BINARY, env.root());
        prepare(env, 1, {"n1"}, "n1");
        ScopedManualTime time;

        // Constructed with true, the controller schedules the removal message, as the checks below
        // show.
        OnboardingController c(true);
        QSignalSpy message(&c, &OnboardingController::removedMessageRequested);
        QSignalSpy shell(&c, &OnboardingController::containerScreenRequested);
        // The check goes on meanwhile and may hand over to the shell first.
        runTask(c._checkExistent());
        QCOMPARE(shell.size(), 1);
        QVERIFY(c.removedMessageShown());
        // After 999 ms of manual time no message has been sent and the removal flag still stands;
        // one more millisecond sends it.
        time.advance(999);
        QCOMPARE(message.size(), 0);
        QVERIFY(c.wasRemoved());
        time.advance(1);
        QCOMPARE(message.size(), 1);
        QCOMPARE(message.at(0).at(0).toString(),
                 QString("You were removed from a Tandrel\n\nPlease contact the Tandrel owner to join again.\n\n"));
        // Showing the message clears the removal flag.
        QVERIFY(!c.wasRemoved());

        // A second check followed by a further 5000 ms sends nothing more, so the message goes out
        // once per controller.
        runTask(c._checkExistent());
        time.advance(5000);
        QCOMPARE(message.size(), 1);
    }

    void noRemovalMessageOnceTheScreenIsGone()
    {
        TestEnv env;
        env.openStore();
        // The marker is true but there are no networks, so the check ends on the join option.
        prepare(env, 1, {}, "");
        ScopedManualTime time;
        int shown = 0;
        {
            OnboardingController c(true);
            connect(&c, &OnboardingController::removedMessageRequested, this, [&] { ++shown; });
            runTask(c._checkExistent());
            QVERIFY(c.isLoaded());
        }
        time.advance(2000);
        QCOMPARE(shown, 0);
    }
};

// No GUI application is needed: the controller is driven without any window.
QTEST_GUILESS_MAIN(TestOnboardingController)
#include "test_onboarding_controller.moc"
