// The joining side of pairing, driven through its controller with a fake clock against a
// scripted public server that seals its answers as the real one does.

#include "core/common/timer_source.h"
#include "core/crypto/base64.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/digest.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/rsa_ops.h"
#include "core/crypto/sealed_object.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"
#include "devnet/devnet_server.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_connector.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_env.h"
#include "core/membership/add_tandrel_qr_code_controller.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// Serializes an OJson value to the UTF-8 bytes the scripted server sends as a response body.
QByteArray bytes(const OJson& j) { return QByteArray::fromStdString(JsonUtil::dumpUtf8(j)); }

// A WireGuard configuration shaped like a server answer, with one peer and the given interface
// address. The default address lies inside the peer's allowed fd12:3456:789a:1::/64, and
// completesThePairing expects the prefix fd12:3456:789a:1 and a server address of
// fd12:3456:789a:1::1.
OJson wgConfigJson(const QString& address = "fd12:3456:789a:1::5/128")
{
    // The interface's privateKey is null here, so completesThePairing can check that the stored
    // configuration carries the device's own key, the one saved as wgPvtKey in the secure store.
    return OJson::parse(QString(R"({"interface":{"privateKey":null,"address":"%1","listenPort":51820},)"
                                R"("peers":[{"publicKey":"aHViLWtleQ==","endpoint":"127.0.0.1:51820",)"
                                R"("allowedIPs":"fd12:3456:789a:1::/64"}]})")
                            .arg(address)
                            .toStdString());
}

// Builds a network record that was already joined, for the rows that make another network current.
// withConfig decides whether it carries a WireGuard configuration, which is what separates the
// "configured" row from the "unconfigured" one. For example, storedNetwork("netOther", true) gets
// device ID "dev-netOther" and address fd99:1:2:3::7/128.
Tandrel storedNetwork(const QString& id, bool withConfig)
{
    TandrelSetupResponse setup;
    setup.deviceID = "dev-" + id;
    setup.tandrelID = id;
    setup.prefixIpv6 = "fd99:1:2:3";
    if (withConfig)
        setup.wgConfig = WgConfigModel::fromJson(wgConfigJson("fd99:1:2:3::7/128"));
    // The record is made from the ID, the device ID, the name "Other" and the setup response.
    return {id, setup.deviceID, "Other", setup};
}

} // namespace

// init() gives each test slot a fresh store, device keys, scripted server, fake connector and
// manual clock, and cleanup() tears them down. The key pairs and the notice subscription are set
// up once for the whole run, in initTestCase.
class TestPairingController : public QObject {
    Q_OBJECT

    RsaKeyPair m_device;
    RsaKeyPair m_issuer; // signs the certificates the answers carry
    // Read from the development network's default key file. answer() opens each request with this
    // key and seals each reply with it, for the device's public key.
    RsaPrivateKey m_serverKey;
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<ScopedManualTime> m_time;
    std::unique_ptr<FakeConnector> m_connector;
    // Owns the tandrelWasJoined subscription. It lives as long as the test object, so
    // m_joinedNotices keeps counting in every slot.
    QObject m_observer;

    // What the scripted server does and saw.
    bool m_pendingFails = false;
    // While set, answer() gives check requests no answer. onlyTheFirstCompletingCheckActs counts
    // these requests with heldCount() and later answers them with releaseHeld().
    bool m_holdChecks = false;
    // The reply to every check request. init() resets it to the PENDING answer, so checks change
    // nothing until a test puts a PROCESSED answer here.
    OJson m_checkAnswer;
    QStringList m_codeHashes;        // each "device/pending" request's code hash
    QList<int> m_checkedAt;          // the countdown each check was started at
    int m_joinedNotices = 0;
    int m_joinedCalls = 0;
    // Set by newController(). answer() reads the countdown through it, and cleanup() deletes it.
    AddTandrelQrCodeController* m_controller = nullptr;

    // Adds the success fields, error 0 and msg "success", to the given members. The members arrive
    // by value, so the caller's object stays as it was.
    OJson envelope(OJson members) const
    {
        members["error"] = 0;
        members["msg"] = "success";
        return members;
    }

    // The scripted server's handler. It opens each request body the way the public server does,
    // then answers by path and seals the reply for this device. A body that does not open gets a
    // 400 carrying the exception text, an unknown path gets a 404, and std::nullopt leaves the
    // request unanswered.
    std::optional<ScriptedHttpServer::Answer> answer(const ScriptedHttpServer::Request& r)
    {
        OJson opened;
        try {
            opened = Utils::openTandrelObject(EncryptedObject::fromJson(JsonUtil::parseUtf8(r.body)), m_serverKey,
                                              m_device.publicKey);
        } catch (const std::exception& e) {
            return ScriptedHttpServer::Answer{400, QByteArray(R"({"error":400,"msg":")") + e.what() + "\"}"};
        }
        OJson reply;
        if (r.path == "/device/pending") {
            if (m_pendingFails)
                return ScriptedHttpServer::Answer{503, R"({"error":503,"msg":"unavailable"})"};
            // Code hashes are kept in the order they arrive. The pendingID comes from their count:
            // the first registration gets "pending1", the second "pending2".
            m_codeHashes << QString::fromStdString(opened["codeHash"].get<std::string>());
            reply = envelope({{"pendingID", "pending" + std::to_string(m_codeHashes.size())}, {"status", "PENDING"}});
        } else if (r.path == "/device/pending/check") {
            // The countdown has already moved on by one when the request arrives.
            m_checkedAt << (m_controller ? m_controller->countdown() + 1 : -1);
            // Held checks are still recorded in m_checkedAt above, before they go unanswered.
            if (m_holdChecks)
                return std::nullopt;
            reply = m_checkAnswer;
        } else {
            return ScriptedHttpServer::Answer{404, R"({"error":404,"msg":"no such path"})"};
        }
        // Only the 200 answers are sealed. The 400, 404 and 503 bodies go out as plain JSON.
        return ScriptedHttpServer::Answer{
            200, bytes(Utils::sealTandrelObject(JsonUtil::dump(reply), m_serverKey, m_device.publicKey).toJson())};
    }

    // The default check answer. Its status PENDING leaves the controller waiting.
    OJson pendingAnswer() const { return envelope({{"pendingID", "pending1"}, {"status", "PENDING"}}); }

    // A finished pairing answer carrying tandrelID and deviceID. withConfig adds the WireGuard
    // configuration, certDeviceID adds a certificate naming that device, and name adds the
    // network's name. In the row "the certificate's device ID wins", the answer says devAnswer
    // while the certificate says devCert, and devCert is expected.
    OJson processedAnswer(const QString& tandrelID, const QString& deviceID, bool withConfig = true,
                          std::optional<QString> certDeviceID = std::nullopt,
                          std::optional<QString> name = std::nullopt) const
    {
        OJson a = envelope({{"pendingID", "pending1"},
                            {"status", "PROCESSED"},
                            {"tandrelID", tandrelID.toStdString()},
                            {"deviceID", deviceID.toStdString()}});
        if (withConfig)
            a["wgConfig"] = wgConfigJson();
        if (certDeviceID)
            a["cert"] = certificate(*certDeviceID, tandrelID).toJson();
        if (name)
            a["name"] = name->toStdString();
        return a;
    }

    // A Member certificate for deviceID in tandrelID, signed with the issuer's private key. Its
    // passwordToUse is encrypted to this device's public key, so only the device's private key
    // opens it.
    SignedTandrelObject certificate(const QString& deviceID, const QString& tandrelID) const
    {
        OJson c;
        c["deviceID"] = deviceID.toStdString();
        c["tandrelID"] = tandrelID.toStdString();
        c["role"] = "Member";
        c["inviter"] = OJson::parse(R"({"name":"Alice","userGroupID":"groupA","deviceID":"devAlice"})");
        c["notBeforeMiliUnixtime"] = "1700000000000";
        c["passwordToUse"] = Utils::encryptRSA("certificate-password-0123456789ab", m_device.publicKey).toStdString();
        return Utils::signTandrelObject(JsonUtil::dump(c), m_issuer.privateKey);
    }

    // The join callback only counts its calls. m_controller keeps the pointer for answer() and
    // cleanup().
    AddTandrelQrCodeController* newController()
    {
        m_controller = new AddTandrelQrCodeController([this] { ++m_joinedCalls; }, this);
        return m_controller;
    }

    // One registration attempt, started by what the test just did: its request was answered
    // (or failed) and the 1.4-second spacing after it is waiting. Call it before anything
    // else runs the event loop.
    bool attemptMade()
    {
        // pendingCount() is the number of timers waiting on the manual clock. One more than before
        // means the attempt's request has finished and the spacing timer is armed.
        const int before = m_time->source.pendingCount();
        return waitUntil([&] { return m_time->source.pendingCount() == before + 1; });
    }

    // Opens the screen and lets the first code register.
    bool startRegistered(AddTandrelQrCodeController* c)
    {
        // _startTimer registers the first code. attemptMade waits for that request. Advancing by
        // the spacing then ends loading, and the countdown timer should be running.
        c->_startTimer();
        if (!attemptMade())
            return false;
        m_time->advance(AddTandrelQrCodeController::kAttemptSpacingMs);
        return !c->isLoading() && !c->hasFailed() && c->timerRunning();
    }

    // Moves the clock one tick on; a check started by it reaches the server before this returns.
    // A tick that starts no check returns at once: a check it started all the same would be
    // sent before the next one awaited here, and show in m_checkedAt by then.
    void tick(AddTandrelQrCodeController* c)
    {
        // A tick sends a check when the countdown it starts from is nonzero and one more than a
        // multiple of four. From 180, the first check comes on the tick from 177 to 176 and is
        // recorded as 177. The last comes on the tick from 1 to 0. That makes 45 checks over 180
        // ticks.
        const bool checks = c->countdown() != 0 && c->countdown() % 4 == 1;
        const qsizetype before = m_checkedAt.size();
        m_time->advance(AddTandrelQrCodeController::kTickMs);
        // Waiting only when a check is due keeps ticks that send nothing from blocking.
        if (checks)
            QVERIFY(waitUntil([&] { return m_checkedAt.size() == before + 1; }));
    }

private slots:
    // Run once. The device and issuer key pairs are made here, and the server's private key is
    // read from the development key file.
    void initTestCase()
    {
        m_device = Utils::createRSAKeyPair();
        m_issuer = Utils::createRSAKeyPair();
        QFile keyFile(Devnet::defaultKeyFile());
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        m_serverKey = Utils::parseRsaPrivateKeyFromPEM(QString::fromLatin1(keyFile.readAll()));
        NotificationCenter::shared().subscribe(NotificationName::tandrelWasJoined, &m_observer,
                                               [this](const std::any&) { ++m_joinedNotices; });
    }

    // Removes the URL override the slots set.
    void cleanupTestCase() { qunsetenv("TANDREL_PUBLIC_API_URL"); }

    // Each slot starts with an empty environment and store that hold the shared device RSA keys.
    void init()
    {
        m_env = std::make_unique<TestEnv>();
        m_env->openStore();
        storeDeviceRsaKeys(m_device);
        // The results of these two getters are unused. completesThePairing later compares the
        // joined configuration's private key with the stored wgPvtKey.
        Utils::getDeviceWireGuardKeyPair();
        Utils::getDeviceAESPassword();

        m_server = std::make_unique<ScriptedHttpServer>([this](const auto& r) { return answer(r); });
        QVERIFY(m_server->listen(QHostAddress::LocalHost));
        // threeFailedAttemptsThenTryAgain points this variable at a closed port, and later points
        // it back at this server.
        qputenv("TANDREL_PUBLIC_API_URL", m_server->baseUrl().toUtf8());
        m_connector = std::make_unique<FakeConnector>(FAKE_CONNECTOR_BINARY, m_env->root());
        m_time = std::make_unique<ScopedManualTime>();
        // Resets the scripted server's behaviour and the records of what it saw, which the
        // previous slot may have changed.
        m_pendingFails = false;
        m_holdChecks = false;
        m_checkAnswer = pendingAnswer();
        m_codeHashes.clear();
        m_checkedAt.clear();
        m_joinedNotices = 0;
        m_joinedCalls = 0;
    }

    void cleanup()
    {
        // The controller goes first, before the clock, connector, server and environment it used.
        delete m_controller;
        m_controller = nullptr;
        m_time.reset();
        m_connector.reset();
        m_server.reset();
        m_env.reset();
    }

    // 180 one-second ticks bring the countdown from 180 to 0, sending a check on every fourth. The
    // next tick registers a new code.
    void countsDownChecksEveryFourSecondsAndRenewsTheCodeAtZero()
    {
        auto* c = newController();
        QVERIFY(startRegistered(c));
        QCOMPARE(c->countdown(), 180);
        QVERIFY(c->code() && QRegularExpression("^[A-Za-z0-9]{4}-[A-Za-z0-9]{4}-[A-Za-z0-9]{4}$").match(*c->code()).hasMatch());
        QCOMPARE(*c->qrText(), "tandrelnet://add/" + *c->code());
        QCOMPARE(m_codeHashes, QStringList{Utils::hashText(*c->code())});

        QList<int> shown;
        for (int i = 0; i < 180; ++i) {
            tick(c);
            shown << c->countdown();
        }
        QList<int> expectedShown;
        for (int v = 179; v >= 0; --v)
            expectedShown << v;
        QCOMPARE(shown, expectedShown);
        QList<int> expectedChecks;
        // 177, 173, … down to 1: 45 values, one per check.
        for (int v = 177; v >= 1; v -= 4)
            expectedChecks << v;
        QCOMPARE(m_checkedAt, expectedChecks);

        // The 181st tick registers a new code; ticks during that registration change nothing.
        const QString first = *c->code();
        // The tick at 1000 ms starts the renewal, and its 1400 ms spacing ends at 2400 ms. The
        // tick at 2000 ms leaves the countdown at 0 and registers nothing. At 2400 ms the
        // countdown is back at 180.
        m_time->advance(1000);
        QVERIFY(attemptMade());
        QCOMPARE(m_codeHashes.size(), 2);
        QVERIFY(*c->code() != first);
        QCOMPARE(m_codeHashes.last(), Utils::hashText(*c->code()));
        QCOMPARE(*c->qrText(), "tandrelnet://add/" + *c->code());
        m_time->advance(1000);
        QCOMPARE(c->countdown(), 0);
        QCOMPARE(m_codeHashes.size(), 2);
        m_time->advance(400);
        QCOMPARE(c->countdown(), 180);
        QVERIFY(c->timerRunning());
        // This tick goes from 180 to 179 and sends no check, since 180 % 4 is 0.
        tick(c);
        QCOMPARE(c->countdown(), 179);
        QCOMPARE(m_checkedAt.size(), expectedChecks.size());
    }

    // Every attempt hits a closed port. Three attempts spaced 1400 ms apart end at 4200 ms: the
    // controller has failed, stopped its timer, left no timer pending and kept its code.
    void threeFailedAttemptsThenTryAgain()
    {
        ClosedPort closed;
        qputenv("TANDREL_PUBLIC_API_URL", QString("http://127.0.0.1:%1/").arg(closed.port()).toUtf8());
        auto* c = newController();
        c->_startTimer();
        const QString code = *c->code();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QVERIFY(attemptMade());
            QVERIFY(c->isLoading());
            QVERIFY(!c->hasFailed());
            m_time->advance(AddTandrelQrCodeController::kAttemptSpacingMs);
        }
        QCOMPARE(m_time->source.nowMs(), 4200);
        QVERIFY(c->hasFailed());
        QVERIFY(!c->isLoading());
        QVERIFY(!c->timerRunning());
        QCOMPARE(m_time->source.pendingCount(), 0);
        QCOMPARE(*c->code(), code);

        // "Try Again" starts over with a new code, now that the server answers.
        qputenv("TANDREL_PUBLIC_API_URL", m_server->baseUrl().toUtf8());
        // Try Again shows loading at once and registers a new code against the reachable server.
        c->_tryAgain();
        QVERIFY(c->isLoading());
        QVERIFY(!c->hasFailed());
        QVERIFY(attemptMade());
        m_time->advance(AddTandrelQrCodeController::kAttemptSpacingMs);
        QVERIFY(!c->isLoading());
        QVERIFY(c->timerRunning());
        QVERIFY(*c->code() != code);
        QCOMPARE(m_codeHashes, QStringList{Utils::hashText(*c->code())});
    }

    // The renewal at 0 fails, and then Try Again registers a code. The countdown is still 0, so
    // the new timer's first tick replaces that code as well.
    void tryAgainAtZeroReplacesTheCodeTwice()
    {
        auto* c = newController();
        QVERIFY(startRegistered(c));
        for (int i = 0; i < 180; ++i)
            m_time->advance(1000);
        QCOMPARE(c->countdown(), 0);

        // The renewal at 0 fails three times: the timer stops, the countdown stays at 0.
        m_pendingFails = true;
        m_time->advance(1000);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QVERIFY(attemptMade());
            m_time->advance(AddTandrelQrCodeController::kAttemptSpacingMs);
        }
        QVERIFY(c->hasFailed());
        QVERIFY(!c->timerRunning());
        QCOMPARE(c->countdown(), 0);

        m_pendingFails = false;
        // Clearing the hashes here means the two counted below both come after Try Again.
        m_codeHashes.clear();
        c->_tryAgain();
        QVERIFY(attemptMade());
        m_time->advance(AddTandrelQrCodeController::kAttemptSpacingMs);
        const QString afterTryAgain = *c->code();
        QCOMPARE(m_codeHashes, QStringList{Utils::hashText(afterTryAgain)});
        QVERIFY(c->timerRunning());

        // The new timer's first tick still sees 0 and replaces that code once more.
        m_time->advance(1000);
        QVERIFY(attemptMade());
        m_time->advance(AddTandrelQrCodeController::kAttemptSpacingMs);
        QCOMPARE(m_codeHashes.size(), 2);
        QVERIFY(*c->code() != afterTryAgain);
        QCOMPARE(m_codeHashes.last(), Utils::hashText(*c->code()));
        QCOMPARE(c->countdown(), 180);
    }

    // One row for each way the joined network's device ID, name and current status are chosen.
    void completesThePairing_data()
    {
        QTest::addColumn<bool>("withCert");
        QTest::addColumn<QString>("current"); // "", "configured" or "unconfigured"
        QTest::addColumn<QString>("expectedDeviceID");
        QTest::addColumn<bool>("becomesCurrent");
        QTest::addColumn<QString>("name"); // the network's, in the answer; empty: none given

        QTest::newRow("device ID from the answer") << false << "" << "devAnswer" << true << "";
        QTest::newRow("the certificate's device ID wins") << true << "" << "devCert" << true << "Cabin";
        QTest::newRow("another network stays current") << true << "configured" << "devCert" << false << "Cabin";
        QTest::newRow("a current network without configuration gives way")
            << false << "unconfigured" << "devAnswer" << true << "";
    }

    // With the PROCESSED answer in place, the fourth tick from 180 (177 to 176) sends the first
    // check, and the pairing completes on it.
    void completesThePairing()
    {
        QFETCH(bool, withCert);
        QFETCH(QString, current);
        QFETCH(QString, expectedDeviceID);
        QFETCH(bool, becomesCurrent);
        QFETCH(QString, name);

        // Another network is stored and made current, with its own server address. The row can
        // then tell whether the new network took over.
        if (!current.isEmpty()) {
            const Tandrel other = storedNetwork("netOther", current == "configured");
            QVERIFY(Utils::saveTandrelForTandrelID(other, "netOther"));
            QVERIFY(Utils::saveCurrentTandrel(other));
            AppState::serverAddress = "fd99:1:2:3::1";
        }
        m_checkAnswer = processedAnswer("netNew", "devAnswer", true,
                                        withCert ? std::optional<QString>("devCert") : std::nullopt,
                                        name.isEmpty() ? std::nullopt : std::optional<QString>(name));
        auto* c = newController();
        QVERIFY(startRegistered(c));
        for (int i = 0; i < 4; ++i)
            tick(c);
        // The join callback marks that the completion has run. Ticks stop once the timer has
        // stopped.
        QVERIFY(waitUntil([&] { return m_joinedCalls > 0; }));
        // The notice is queued and may still be on its way when the callback has run.
        waitForEarlierNotifications();
        // The callback is the completion's last step, and only one check was answered.
        QCOMPARE(m_checkedAt.size(), 1);
        QCOMPARE(m_joinedCalls, 1);
        QVERIFY(c->hasJoined());
        QVERIFY(!c->timerRunning());
        QCOMPARE(m_joinedNotices, 1);

        // Kept in the network map and in the store, with this device's WireGuard key.
        const Tandrel* joined = AppState::userTandrelMap.get("netNew");
        QVERIFY(joined);
        QCOMPARE(*joined->deviceID, expectedDeviceID);
        // Known by the network's name where the server gave it.
        QCOMPARE(joined->friendlyName, std::optional<QString>(name));
        // The setup takes its prefix from the answer's configuration, not from the other network's
        // fd99 prefix.
        const TandrelSetupResponse& setup = joined->tandrelSetupResponse;
        QCOMPARE(setup.name, name);
        QCOMPARE(setup.deviceID, expectedDeviceID);
        QCOMPARE(setup.prefixIpv6, std::optional<QString>("fd12:3456:789a:1"));
        QCOMPARE(setup.wgConfig->interface.privateKey, Utils::getFromSecureStore(StoreKeys::wgPvtKey));
        QCOMPARE(setup.cert.has_value(), withCert);
        // The certificate is stored under the network's key only when the answer carried one.
        QCOMPARE(Utils::getFromSecureStore(StoreKeys::userCertKey("netNew")).has_value(), withCert);
        QVERIFY(Utils::getTandrelFromSecureStore("netNew"));

        // The first connector call always uninstalls netNew's tunnel service. A second call
        // installs it from the written configuration file, and only when netNew becomes current.
        const QStringList calls = m_connector->calls();
        QCOMPARE(calls.value(0), QString("/uninstalltunnelservice\ttnnetNew"));
        if (becomesCurrent) {
            QCOMPARE(*AppState::userCurrentTandrel()->tandrelID, QString("netNew"));
            QCOMPARE(AppState::userCurrentTandrel()->friendlyName, std::optional<QString>(name));
            QCOMPARE(*Utils::getUserTandrelStoredData()->tandrelID, QString("netNew"));
            QCOMPARE(calls.size(), 2);
            QCOMPARE(calls.value(1), "/installtunnelservice\t" + Utils::wgConfigFilePath("netNew"));
            QFile conf(Utils::wgConfigFilePath("netNew"));
            QVERIFY(conf.open(QIODevice::ReadOnly));
            QVERIFY(conf.readAll().contains(("PrivateKey = " + *Utils::getFromSecureStore(StoreKeys::wgPvtKey)).toUtf8()));
            // The server address is the new prefix with ::1.
            QCOMPARE(AppState::serverAddress, std::optional<QString>("fd12:3456:789a:1::1"));
        } else {
            QCOMPARE(*AppState::userCurrentTandrel()->tandrelID, QString("netOther"));
            QCOMPARE(calls.size(), 1);
            QCOMPARE(AppState::serverAddress, std::optional<QString>("fd99:1:2:3::1"));
        }
    }

    // A PROCESSED answer without a WireGuard configuration is ignored: nothing is joined or
    // stored, no connector call is made, and the checks go on.
    void ignoresAProcessedAnswerWithoutConfiguration()
    {
        m_checkAnswer = processedAnswer("netNew", "devAnswer", false);
        auto* c = newController();
        QVERIFY(startRegistered(c));
        // One whole check, answer handled.
        runTask(c->_checkPendingResponse());
        QCOMPARE(m_checkedAt.size(), 1);
        QVERIFY(!c->hasJoined());
        QVERIFY(c->timerRunning());
        QVERIFY(AppState::userTandrelMap.isEmpty());
        QVERIFY(m_connector->calls().isEmpty());

        // The checks go on; the next complete answer is taken.
        m_checkAnswer = processedAnswer("netNew", "devAnswer", true);
        for (int i = 0; i < 4; ++i)
            tick(c);
        QVERIFY(waitUntil([&] { return c->hasJoined(); }));
        QVERIFY(AppState::userTandrelMap.contains("netNew"));
    }

    // Two checks are held and then answered with the same PROCESSED reply. The join happens once:
    // one callback, one notice, and two connector calls (uninstall, install).
    void onlyTheFirstCompletingCheckActs()
    {
        m_holdChecks = true;
        auto* c = newController();
        QVERIFY(startRegistered(c));
        // Two checks in flight at once, as two ticks four seconds apart leave them on a slow line.
        QCoro::Task<> first = c->_checkPendingResponse();
        QCoro::Task<> second = c->_checkPendingResponse();
        // Both requests must reach the server before any answer is released.
        QVERIFY(waitUntil([&] { return m_server->heldCount() == 2; }));

        m_server->releaseHeld({200, bytes(Utils::sealTandrelObject(JsonUtil::dump(processedAnswer("netNew", "devAnswer")),
                                                                   m_serverKey, m_device.publicKey)
                                              .toJson())});
        runTask(std::move(first));
        runTask(std::move(second));
        waitForEarlierNotifications();
        QVERIFY(c->hasJoined());
        QCOMPARE(m_joinedCalls, 1);
        QCOMPARE(m_joinedNotices, 1);
        QCOMPARE(m_connector->calls().size(), 2);
    }

    // Deleting the controller ends its ticks. Eight seconds would have covered the tick from 177
    // to 176, so an empty m_checkedAt shows that no tick ran.
    void leavingTheScreenStopsTheChecks()
    {
        auto* c = newController();
        QVERIFY(startRegistered(c));
        delete c;
        m_controller = nullptr;
        for (int i = 0; i < 8; ++i)
            m_time->advance(1000);
        // The ticks ended with the screen: none is left to start a check. (A check is
        // started by a tick on the spot, so none was started either.)
        QCOMPARE(m_time->source.pendingCount(), 0);
        QVERIFY(m_checkedAt.isEmpty());
    }
};

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPairingController)
#include "test_pairing_controller.moc"
