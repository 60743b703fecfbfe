/*
 * Tests record and certificate code offline, without a server. Each test gets a fresh environment
 * with an open store, while the two RSA key pairs are made once for the whole run. Certificates
 * are issued by a device set up through becomeIssuer and then checked field by field: the
 * signature, the key order of the signed JSON, what reading it back gives, and which passwords are
 * stored. The event, device-removed, notification, queued-event and pending-response records are
 * checked for their key order and for which malformed inputs throw TandrelError.
 */
#include "core/crypto/base64.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/rsa_ops.h"
#include "core/crypto/sealed_object.h"
#include "core/membership/certificates.h"
#include "core/records/pending_response.h"
#include "core/records/tandrel_certificate.h"
#include "core/records/tandrel_event.h"
#include "core/groups/own_user_group.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "tests/support/run_task.h"
#include "tests/support/json_compare.h"
#include "tests/support/test_env.h"

#include <QTest>

namespace {

// The order of the keys matters: the tests compare these lists in order, which relies on OJson
// keeping members in the order they were inserted or parsed.
QStringList keysOf(const OJson& j)
{
    QStringList keys;
    for (const auto& [k, v] : j.items())
        keys.append(QString::fromStdString(k));
    return keys;
}

// The certificate exactly as it was signed.
OJson signedContent(const SignedTandrelObject& cert) { return JsonUtil::parse(Utils::base64DecodeString(cert.data)); }

QString pem(const RsaKeyPair& pair) { return Utils::rsaPublicKeyToPem(pair.publicKey); }

} // namespace

// m_issuer signs the certificates and m_newDevice is the key they certify. Key generation happens
// once in initTestCase, while the environment and store are rebuilt for each test.
class TestApiRecords : public QObject {
    Q_OBJECT

    RsaKeyPair m_issuer;
    RsaKeyPair m_newDevice;
    std::unique_ptr<TestEnv> m_env;

    // Installs the issuer's keys and saves a current network "net1" with the given device ID,
    // which issued certificates then name as the inviter's device.
    void becomeIssuer(const QString& deviceID)
    {
        AppState::deviceRsaKeyPair = m_issuer;
        TandrelSetupResponse setup;
        setup.deviceID = deviceID;
        setup.tandrelID = "net1";
        Utils::saveCurrentTandrelWithTandrelSetupResponse(setup);
    }

    // Every certificate here is for device "devNew" in "net1", with inviter user group
    // "groupAlice"; only the password, role and certified key vary.
    SignedTandrelObject issue(std::optional<QString> password, TandrelRole role, const QString& key)
    {
        return runTask(Utils::generateUserOrDeviceCertificate(password, "devNew", "net1", "groupAlice", role, key));
    }

private slots:
    void initTestCase()
    {
        m_issuer = Utils::createRSAKeyPair();
        m_newDevice = Utils::createRSAKeyPair();
    }

    void init()
    {
        m_env = std::make_unique<TestEnv>();
        m_env->openStore();
    }

    void cleanup() { m_env.reset(); }

    // Name parsing accepts both casings of "Owner" and both spellings of group manager. An unknown
    // name such as "Admin" gives device, and so does any permission text for the name parser.
    // Permission parsing maps 700, 600, 400 and 100 to owner, groupManager, member and user, and
    // anything else, such as 500 or 000, to device.
    void rolesFromTheirTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("byName");
        QTest::addColumn<int>("byPermission");
        const auto r = [](TandrelRole role) { return int(role); };
        QTest::newRow("Owner") << "Owner" << r(TandrelRole::owner) << r(TandrelRole::device);
        QTest::newRow("owner") << "owner" << r(TandrelRole::owner) << r(TandrelRole::device);
        QTest::newRow("groupManager") << "groupManager" << r(TandrelRole::groupManager) << r(TandrelRole::device);
        QTest::newRow("group manager") << "group manager" << r(TandrelRole::groupManager) << r(TandrelRole::device);
        QTest::newRow("Member") << "Member" << r(TandrelRole::member) << r(TandrelRole::device);
        QTest::newRow("user") << "user" << r(TandrelRole::user) << r(TandrelRole::device);
        QTest::newRow("Admin") << "Admin" << r(TandrelRole::device) << r(TandrelRole::device);
        QTest::newRow("700") << "700" << r(TandrelRole::device) << r(TandrelRole::owner);
        QTest::newRow("600") << "600" << r(TandrelRole::device) << r(TandrelRole::groupManager);
        QTest::newRow("400") << "400" << r(TandrelRole::device) << r(TandrelRole::member);
        QTest::newRow("100") << "100" << r(TandrelRole::device) << r(TandrelRole::user);
        QTest::newRow("500") << "500" << r(TandrelRole::device) << r(TandrelRole::device);
        QTest::newRow("000") << "000" << r(TandrelRole::device) << r(TandrelRole::device);
    }
    void rolesFromTheirTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, byName);
        QFETCH(int, byPermission);
        QCOMPARE(int(TandrelRoles::fromNameString(text)), byName);
        QCOMPARE(int(TandrelRoles::fromPermissionString(text)), byPermission);
    }

    void memberCertificate()
    {
        becomeIssuer("devAlice");
        Utils::saveUserFullName("Alice Doe");
        const QString password = "P4ssw0rdP4ssw0rdP4ssw0rdP4ssw0rd";
        const SignedTandrelObject cert = issue(password, TandrelRole::member, pem(m_newDevice));

        // Signed by the issuing device, in the issuing key order (inviter: name, deviceID, userGroupID).
        QVERIFY(Utils::verifyRSASignature(cert.dataHash, m_issuer.publicKey, cert.signature));
        const OJson content = signedContent(cert);
        QCOMPARE(keysOf(content), QStringList({"deviceID", "tandrelID", "role", "inviter", "notBeforeMiliUnixtime",
                                               "passwordToUse"}));
        QCOMPARE(keysOf(content["inviter"]), QStringList({"name", "deviceID", "userGroupID",
                                                          "groupRsaEncryptedPassword", "groupContent"}));
        JCOMPARE(content["inviter"]["name"], OJson("Alice Doe"));
        JCOMPARE(content["inviter"]["deviceID"], OJson("devAlice"));
        JCOMPARE(content["inviter"]["userGroupID"], OJson("groupAlice"));
        // For a member the inviter's group fields are present but null; only an owner certificate
        // fills them.
        QVERIFY(content["inviter"]["groupRsaEncryptedPassword"].is_null());
        QVERIFY(content["inviter"]["groupContent"].is_null());
        JCOMPARE(content["role"], OJson("Member"));
        // The time is a decimal text of milliseconds and must lie within one minute of now.
        const qint64 issued = QString::fromStdString(content["notBeforeMiliUnixtime"].get<std::string>()).toLongLong();
        QVERIFY(qAbs(issued - QDateTime::currentMSecsSinceEpoch()) < 60'000);

        // Read back and written again, the inviter takes the record's own order.
        const TandrelCertificate read = Utils::getTandrelCertificateFromCert(cert);
        QCOMPARE(read.deviceID, QString("devNew"));
        QCOMPARE(read.role, TandrelRole::member);
        // The record writes the inviter in a different order from the signed data, so only the
        // base64 data, never toJson output, reproduces what was signed.
        QCOMPARE(keysOf(read.toJson()["inviter"]), QStringList({"name", "userGroupID", "deviceID",
                                                                "groupRsaEncryptedPassword", "groupContent"}));

        // Only the new device opens the password, and the issuer keeps it for that device.
        QCOMPARE(Utils::decryptRSA(read.passwordToUse, m_newDevice.privateKey), password);
        // The issuer keeps the password under the new device's ID, both in memory and in the store
        // record.
        QCOMPARE(AppState::certsAESPasswordsMap.value("devNew"), password);
        JCOMPARE(Utils::readJsonRecord(StoreKeys::aesCertsForDevicePasswordKey)->at("devNew"), OJson(password.toStdString()));
    }

    // With no password given, a new 32-character one is made, sealed for the new device and stored
    // under its ID.
    void certificateWithoutGroupPasswordGetsAFreshOne()
    {
        becomeIssuer("devAlice");
        const SignedTandrelObject cert = issue(std::nullopt, TandrelRole::user, pem(m_newDevice));
        const QString password = Utils::decryptRSA(Utils::getPasswordFromCert(cert), m_newDevice.privateKey);
        QCOMPARE(password.size(), 32);
        QCOMPARE(AppState::certsAESPasswordsMap.value("devNew"), password);
        QCOMPARE(Utils::getCertPassword("devNew"), std::optional<QString>(password));
        // Without a saved full name the inviter is named by the empty text, so the certificate stays readable.
        QCOMPARE(Utils::getTandrelCertificateFromCert(cert).inviter->name, QString());
    }

    void ownerCertificateCarriesTheOwnUserGroup()
    {
        becomeIssuer("devAlice");
        UserGroupModel own;
        own.groupID = "groupAlice";
        own.groupAesPassword = "GroupPasswordGroupPasswordGroupP";
        own.groupContent = "sealed-user-group";
        own.userGroupCreatorDeviceID = "devAlice";
        AppState::myLocalUserGroupModel = own;

        // An owner certificate hands over the issuer's user group: its password sealed for the new
        // device, and its sealed content.
        const SignedTandrelObject cert = issue(own.groupAesPassword, TandrelRole::owner, pem(m_newDevice));
        const TandrelCertificate read = Utils::getTandrelCertificateFromCert(cert);
        QCOMPARE(read.role, TandrelRole::owner);
        QVERIFY(read.inviter && read.inviter->groupRsaEncryptedPassword);
        QCOMPARE(Utils::decryptRSA(*read.inviter->groupRsaEncryptedPassword, m_newDevice.privateKey), *own.groupAesPassword);
        QCOMPARE(read.inviter->groupContent, own.groupContent);

        // Without an own user group in memory, the one made on first use is handed over.
        AppState::myLocalUserGroupModel.reset();
        const auto fresh = Utils::getTandrelCertificateFromCert(issue(std::nullopt, TandrelRole::owner, pem(m_newDevice)));
        // The group made while issuing has a new ID, and the second certificate carries exactly
        // its content and password.
        const auto made = GroupUtils::getMyLocalUserGroupModel();
        QVERIFY(made && made->groupID != own.groupID);
        QCOMPARE(fresh.inviter->groupContent, made->groupContent);
        QCOMPARE(Utils::decryptRSA(*fresh.inviter->groupRsaEncryptedPassword, m_newDevice.privateKey),
                 *made->groupAesPassword);
    }

    // With no saved network, the inviter's device ID is the empty text rather than an error.
    void issuingWithoutANetworkOrAValidKey()
    {
        AppState::deviceRsaKeyPair = m_issuer;
        const auto read = Utils::getTandrelCertificateFromCert(issue(std::nullopt, TandrelRole::member, pem(m_newDevice)));
        QCOMPARE(read.inviter->deviceID, QString());

        AppState::certsAESPasswordsMap.clear();
        // An unreadable key throws, and the check below shows no password was stored for the
        // device first.
        QVERIFY_THROWS_EXCEPTION(TandrelError, issue(std::nullopt, TandrelRole::member, "not a key"));
        QVERIFY(!AppState::certsAESPasswordsMap.contains("devNew"));
    }

    // Reading takes the fields from the data alone, so a wrong signature and hash do not stop it.
    void certificateReadsWithoutCheckingItsSignature()
    {
        becomeIssuer("devAlice");
        SignedTandrelObject cert = issue(std::nullopt, TandrelRole::member, pem(m_newDevice));
        cert.signature = "AAAA";
        cert.dataHash = "0000";
        QCOMPARE(Utils::getDeviceIDFromCert(cert), QString("devNew"));

        SignedTandrelObject broken = cert;
        // This data lacks the inviter and the password, so reading it throws; text that is not
        // base64 throws as well.
        broken.data = Utils::base64EncodeString(R"({"deviceID":"d","tandrelID":"n","role":"Member"})");
        QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::getTandrelCertificateFromCert(broken));
        broken.data = "%%%";
        QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::getTandrelCertificateFromCert(broken));
    }

    // Events opened from other devices are read by taking their payload out of the document;
    // the outcome must be the copying reader's, value or error.
    void eventsReadTheSameMovedOrCopied_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        const QByteArray offer = R"({"eventID":"e1","fromDeviceID":"dA","toDeviceID":"dB","type":"fileTransfer",)"
                                 R"("groupID":null,"payload":{"files":[{"fileID":"f1","fileSize":3}],"status":"pending"},)"
                                 R"("miliUnixtime":"1718000000000"})";
        QTest::newRow("offer") << offer << "event " + QString::fromUtf8(offer);
        // Missing sender and receiver become empty texts, while a missing payload and time come
        // out as null.
        QTest::newRow("no payload") << QByteArray(R"({"eventID":"e2","type":"joinGroup","groupID":"g1"})")
                                    << R"(event {"eventID":"e2","fromDeviceID":"","toDeviceID":"","type":"joinGroup",)"
                                       R"("groupID":"g1","payload":null,"miliUnixtime":null})";
        QTest::newRow("payload not an object") << QByteArray(R"({"eventID":"e4","payload":["x"]})")
                                               << R"(error "payload" is not a JSON object)";
        QTest::newRow("time not a text") << QByteArray(R"({"eventID":"e5","payload":{"a":1},"miliUnixtime":5})")
                                         << R"(error "miliUnixtime" is not a text)";
        QTest::newRow("no eventID") << QByteArray(R"({"payload":{"a":1}})") << R"(error Missing required member "eventID")";
        QTest::newRow("not an object") << QByteArray(R"([{"eventID":"e6"}])") << "error event is not a JSON object";
    }
    void eventsReadTheSameMovedOrCopied()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        // Turns either outcome into one comparable text: the event serialised again, or the error
        // message.
        const auto outcome = [](auto&& read) -> QString {
            try {
                return "event " + JsonUtil::dump(read().toJson());
            } catch (const TandrelError& e) {
                return "error " + e.message();
            }
        };
        const OJson document = JsonUtil::parseUtf8(text);
        // The same text is read once from a named document and once from a temporary one, and both
        // outcomes must match the expected text.
        QCOMPARE(outcome([&] { return TandrelEvent::fromJson(document); }), expected);
        QCOMPARE(outcome([&] { return TandrelEvent::fromJson(JsonUtil::parseUtf8(text)); }), expected);
    }

    void eventRecords()
    {
        TandrelEvent e = TandrelEvent::fromJson(OJson::parse(R"({"eventID":"event1","type":"fileTransfer"})"));
        QCOMPARE(e.fromDeviceID, QString());
        QCOMPARE(e.eventType(), TandrelEventType::fileTransfer);
        // Serialising always writes all seven keys in this order, even those missing from the
        // input.
        QCOMPARE(keysOf(e.toJson()), QStringList({"eventID", "fromDeviceID", "toDeviceID", "type", "groupID", "payload",
                                                  "miliUnixtime"}));
        // A missing eventID, or a payload that is a plain text, throws.
        QVERIFY_THROWS_EXCEPTION(TandrelError, TandrelEvent::fromJson(OJson::parse(R"({"type":"joinGroup"})")));
        QVERIFY_THROWS_EXCEPTION(TandrelError, TandrelEvent::fromJson(OJson::parse(R"({"eventID":"e","payload":"x"})")));

        for (auto type : {TandrelEventType::unknown, TandrelEventType::joinGroup, TandrelEventType::notification,
                          TandrelEventType::deviceRemoved, TandrelEventType::fileTransfer,
                          TandrelEventType::updateUserFilesTransferStatus,
                          TandrelEventType::updateSingleFileTransferStatus})
            QCOMPARE(TandrelEventTypes::getTypeFromString(TandrelEventTypes::toString(type)), type);
        // Type texts must match exactly: a trailing space or a different case gives unknown.
        QCOMPARE(TandrelEventTypes::getTypeFromString("fileTransfer "), TandrelEventType::unknown);
        QCOMPARE(TandrelEventTypes::getTypeFromString("FileTransfer"), TandrelEventType::unknown);

        const EventDeviceRemovedModel removed{"devA", "devB", "net1", 1700000000000};
        QCOMPARE(keysOf(removed.toJson()), QStringList({"deviceRSA", "removedDeviceID", "tandrelID", "timestamp"}));
        QCOMPARE(EventDeviceRemovedModel::fromJson(removed.toJson()).timestamp, 1700000000000);
        // The timestamp must be a JSON number; the same value given as a text throws.
        QVERIFY_THROWS_EXCEPTION(TandrelError, EventDeviceRemovedModel::fromJson(OJson::parse(
                                                   R"({"deviceRSA":"a","removedDeviceID":"b","tandrelID":"n","timestamp":"1"})")));
        const EventNotificationModel notice{"Title", "Text", OJson::parse(R"({"action":"fileTransfer"})")};
        QCOMPARE(keysOf(notice.toJson()), QStringList({"title", "message", "extraPayloadData"}));
        QVERIFY(!EventNotificationModel::fromJson(OJson::parse(R"({"title":"t","message":"m"})")).extraPayloadData);

        const auto queued = TandrelEventResponse::fromJson(OJson::parse(R"({"payload":"p","eventID":"e1"})"));
        // A queued event writes sender and receiver even when the input lacked them, but eventID
        // is required.
        QCOMPARE(keysOf(queued.toJson()), QStringList({"eventID", "fromDeviceID", "toDeviceID", "payload"}));
        QVERIFY_THROWS_EXCEPTION(TandrelError, TandrelEventResponse::fromJson(OJson::parse(R"({"payload":"p"})")));
    }

    // A pending response needs pendingID, an integer error and a message; an error given as the
    // text "0" is refused.
    void pendingResponseNeedsTheServersErrorAndMessage()
    {
        const auto p = PendingResponse::fromJson(OJson::parse(
            R"({"pendingID":"p1","status":"PENDING","wgConfig":null,"cert":null,"error":0,"msg":"success"})"));
        QCOMPARE(p.pendingID, QString("p1"));
        QVERIFY(!p.wgConfig && !p.cert && !p.deviceID);
        QVERIFY_THROWS_EXCEPTION(TandrelError, PendingResponse::fromJson(OJson::parse(R"({"pendingID":"p1","msg":"m"})")));
        QVERIFY_THROWS_EXCEPTION(TandrelError,
                                 PendingResponse::fromJson(OJson::parse(R"({"pendingID":"p1","error":"0","msg":"m"})")));
        QVERIFY_THROWS_EXCEPTION(TandrelError, PendingResponse::fromJson(OJson::parse(R"({"error":0,"msg":"m"})")));
    }
};

QTEST_GUILESS_MAIN(TestApiRecords)
#include "test_api_records.moc"
