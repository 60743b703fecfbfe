/*
 * Runs end-to-end tests of the development server over real HTTP on loopback ports. Before each
 * test, init gives the server a fresh state directory and starts it on ports the system picks,
 * then builds a TestApiClient for those ports; cleanup destroys both. The helpers walk the pairing
 * flow as the application does. A device registers a code hash on the public side, an admitting
 * device reserves and then certifies the code on the in-network side, and check returns the IDs
 * that the device keeps. RSA key pairs come from a pool of eight made once, so keys repeat after
 * eight devices. Tests assert status codes and JSON answers, and some read the server's store
 * directly.
 */
#include "core/crypto/base64.h"
#include "core/crypto/curve.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/crypto/sealed_object.h"
#include "core/state/app_state.h"
#include "devnet/devnet_server.h"
#include "devnet/hub.h"
#include "tests/devnet/devnet_test_client.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Devnet;

namespace {

QString pairingCode()
{
    return Utils::generateSecureRandomString();
}

// Builds a JSON object from the pairs in the order given; a repeated key keeps its last value.
OJson obj(std::initializer_list<std::pair<const char*, OJson>> members)
{
    OJson j = OJson::object();
    for (const auto& [k, v] : members)
        j[k] = v;
    return j;
}

std::string s(const QString& q) { return q.toStdString(); }

// JSON values compare by their text, which also shows both sides when they differ.
#define JCOMPARE(actual, expected) \
    QCOMPARE(QString::fromStdString(OJson(actual).dump()), QString::fromStdString(OJson(expected).dump()))

// A certificate as an admitting device issues it: signed with that device's key.
OJson certificate(const TestDevice& admitter, const QString& deviceID, const QString& tandrelID, const QString& role)
{
    OJson inviter = obj({{"name", "Alice"}, {"deviceID", s(admitter.deviceID)}, {"userGroupID", "groupUser"},
                         {"groupRsaEncryptedPassword", nullptr}, {"groupContent", nullptr}});
    // The time and password fields are fixed. The whole dumped object is signed, and tests compare
    // the certificate the server returns with this JSON as text.
    OJson c = obj({{"deviceID", s(deviceID)}, {"tandrelID", s(tandrelID)}, {"role", s(role)}, {"inviter", inviter},
                   {"notBeforeMiliUnixtime", "1700000000000"}, {"passwordToUse", "sealed-for-the-device"}});
    // Returns the signed object's JSON, not the bare certificate, which is the form the server
    // hands back unchanged.
    return Utils::signTandrelObject(JsonUtil::dump(c), admitter.rsa.privateKey).toJson();
}

QString x25519PublicOf(const QString& privateKeyBase64)
{
    // Derives the X25519 public key from a base64 private key, so the hub's stored key pair can be
    // checked for consistency.
    return QString::fromLatin1(Utils::x25519PublicKey(Utils::base64DecodeBytes(privateKeyBase64)).toBase64());
}

} // namespace

class TestDevnet : public QObject {
    Q_OBJECT

private:
    // Holds server.pem and every test's state directory for the whole run.
    QTemporaryDir m_dir;
    QString m_keyFile;
    // The PEM file of this pair is the key file of every server these tests start, so the client
    // can seal for its public key and verify its answers.
    RsaKeyPair m_serverKey;
    QList<RsaKeyPair> m_keyPool; // RSA generation is slow; keys are dealt out per test
    // Never reset between tests; the index keeps cycling through the pool.
    int m_nextKey = 0;
    QString m_stateDir;
    std::unique_ptr<DevnetServer> m_server;
    std::unique_ptr<TestApiClient> m_api;

    // Ports 0 let the system choose free ports. The client URLs are built only after start(), from
    // the ports actually bound. The default base port of 51820 is the endpoint port that
    // wireGuardConfiguration expects.
    void startServer(bool hubMode = false, quint16 hubPort = 51820)
    {
        DevnetSettings settings;
        settings.hubMode = hubMode;
        settings.hub.basePort = hubPort;
        settings.stateDir = m_stateDir;
        settings.keyFile = m_keyFile;
        settings.publicPort = 0;
        settings.networkPort = 0;
        m_server = std::make_unique<DevnetServer>(settings);
        m_server->start();
        // The in-network base ends in "api/", so paths such as "device/list" are served under
        // /api/ on the second port.
        m_api = std::make_unique<TestApiClient>(
            QString("http://127.0.0.1:%1/").arg(m_server->publicPort()),
            QString("http://127.0.0.1:%1/api/").arg(m_server->networkPort()), m_serverKey.publicKey);
    }

    TestDevice device()
    {
        TestDevice d;
        // With eight keys, the ninth device dealt gets the first key again (8 % 8 = 0).
        d.rsa = m_keyPool.at(m_nextKey++ % m_keyPool.size());
        // A fresh WireGuard key per device; the IDs stay empty until join.
        d.wgPublicKey = Utils::generateWireGuardKeyPair().publicKey;
        return d;
    }

    // "device/pending" for the code; returns the pending ID.
    QString registerCode(const TestDevice& d, const QString& code)
    {
        // Only a hash of the code is registered here; the admitting device later sends the plain
        // code as codeToAdd.
        auto a = m_api->postPublic("device/pending",
                                   obj({{"rsaPubKey", s(d.publicPem())}, {"wgPubKey", s(d.wgPublicKey)},
                                        {"codeHash", s(Utils::hashText(code))}}),
                                   d);
        if (a.status != 200 || !a.openError.isEmpty())
            qFatal("device/pending failed: %d %s %s", a.status, a.body.constData(), qPrintable(a.openError));
        return JsonUtil::qstr(a.content["pendingID"].get<std::string>());
    }

    TestAnswer check(const TestDevice& d, const QString& pendingID)
    {
        return m_api->postPublic("device/pending/check", obj({{"pendingID", s(pendingID)}}), d);
    }

    // Takes the IDs from a processed check, as the pairing screen does.
    void join(TestDevice& d, const QString& pendingID)
    {
        // A failing QCOMPARE here returns only from join, so the calling test continues with empty
        // IDs while the failure stays recorded.
        auto a = check(d, pendingID);
        QCOMPARE(a.status, 200);
        JCOMPARE(a.content["status"], "PROCESSED");
        d.deviceID = JsonUtil::qstr(a.content["deviceID"].get<std::string>());
        d.tandrelID = JsonUtil::qstr(a.content["tandrelID"].get<std::string>());
    }

    // A network made as "create-network" makes it, with its owner device joined.
    TestDevice makeNetwork(const QString& name = "Home")
    {
        TestDevice owner = device();
        QString code = pairingCode();
        // Registration must come before createNetwork, which works on the store directly and needs
        // a device that shows the code.
        QString pendingID = registerCode(owner, code);
        createNetwork(m_server->store(), name, code);
        join(owner, pendingID);
        return owner;
    }

    TestAnswer userDeviceAdd(const TestDevice& admitter, const QString& code, const QString& nickname = "sealed-nick")
    {
        // deviceRSA and ownerID both carry the admitter's device ID.
        return m_api->postNetwork("user/device/add",
                                  obj({{"deviceRSA", s(admitter.deviceID)}, {"ownerID", s(admitter.deviceID)},
                                       {"tandrelID", s(admitter.tandrelID)}, {"codeToAdd", s(code)},
                                       {"nickname", s(nickname)}}),
                                  admitter);
    }

    TestAnswer userCertAdd(const TestDevice& admitter, const QString& code, const OJson& cert)
    {
        return m_api->postNetwork(
            "user/cert/add", obj({{"deviceID", s(admitter.deviceID)}, {"codeToAdd", s(code)}, {"cert", cert}}),
            admitter);
    }

    // The full admission of a new user's device: reserve, certify, pair.
    TestDevice admit(const TestDevice& admitter, const QString& role = "Member")
    {
        TestDevice d = device();
        QString code = pairingCode();
        QString pendingID = registerCode(d, code);
        // The reservation returns the new device's ID; the certificate below must name exactly
        // that ID and the admitter's network.
        auto added = userDeviceAdd(admitter, code);
        if (added.status != 200)
            qFatal("user/device/add: %s", added.body.constData());
        QString id = JsonUtil::qstr(added.content["deviceID"].get<std::string>());
        auto certified = userCertAdd(admitter, code, certificate(admitter, id, admitter.tandrelID, role));
        if (certified.status != 200)
            qFatal("user/cert/add: %s", certified.body.constData());
        // Only after the certificate does the check report PROCESSED with IDs.
        join(d, pendingID);
        return d;
    }

    TestAnswer deviceList(const TestDevice& d)
    {
        // An empty ownerID and a null cert, sent as the request shape of device/list.
        return m_api->postNetwork("device/list",
                                  obj({{"ownerID", ""}, {"tandrelID", s(d.tandrelID)}, {"deviceID", s(d.deviceID)},
                                       {"cert", nullptr}}),
                                  d);
    }

    TestAnswer events(const TestDevice& d)
    {
        return m_api->postNetwork("event/list", obj({{"deviceRSA", s(d.deviceID)}}), d);
    }

    TestAnswer addEvent(const TestDevice& from, const QString& toDeviceID, const QString& eventID)
    {
        // The payload is fixed; eventQueue compares it back word for word.
        return m_api->postNetwork("event/add",
                                  obj({{"eventID", s(eventID)}, {"fromDeviceID", s(from.deviceID)},
                                       {"toDeviceID", s(toDeviceID)}, {"payload", "c2VhbGVk"}}),
                                  from);
    }

    OJson devicesConfig(const TestDevice& d)
    {
        // Reads the rows straight from the store and builds the configuration with the server's
        // hub settings, without any HTTP call.
        auto row = m_server->store().device(d.deviceID);
        auto net = m_server->store().network(d.tandrelID);
        return deviceWgConfig(*net, *row, m_server->settings().hub).toJson();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Runs once for the whole test case; every server started later reads this key from the
        // file.
        m_serverKey = Utils::createRSAKeyPair();
        m_keyFile = m_dir.filePath("server.pem");
        QFile f(m_keyFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(Utils::rsaPrivateKeyToPem(m_serverKey.privateKey).toLatin1());
        f.close();
        // Eight slow RSA generations, made once and dealt out by device().
        for (int i = 0; i < 8; ++i)
            m_keyPool.append(Utils::createRSAKeyPair());
    }

    void init()
    {
        // The counter runs across all tests and data rows, so each gets its own new directory
        // (state1, state2, …) and no stored state carries over.
        static int n = 0;
        m_stateDir = m_dir.filePath(QString("state%1").arg(++n));
        startServer();
    }

    void cleanup()
    {
        m_server.reset();
        m_api.reset();
    }

    void pairingWithCertificate()
    {
        TestDevice owner = makeNetwork();
        TestDevice joining = device();
        QString code = pairingCode();
        QString pendingID = registerCode(joining, code);
        // Before any admission, the registered code is only pending.
        JCOMPARE(check(joining, pendingID).content["status"], "PENDING");

        auto added = userDeviceAdd(owner, code, "bmljaw==");
        QCOMPARE(added.status, 200);
        QVERIFY2(added.openError.isEmpty(), qPrintable(added.openError));
        QString newID = JsonUtil::qstr(added.content["deviceID"].get<std::string>());
        QVERIFY(!newID.isEmpty());
        // The reservation answer repeats the public key that the joining device registered.
        JCOMPARE(added.content["rsaPubKey"], s(joining.publicPem()));
        JCOMPARE(added.content["ownerID"], s(owner.deviceID));
        JCOMPARE(added.content["name"], "Home");
        // Reserved, not yet a member: the certificate completes the admission.
        JCOMPARE(check(joining, pendingID).content["status"], "PENDING");

        OJson cert = certificate(owner, newID, owner.tandrelID, "Member");
        auto certified = userCertAdd(owner, code, cert);
        QCOMPARE(certified.status, 200);
        JCOMPARE(certified.content["msg"], "success");

        auto done = check(joining, pendingID);
        QCOMPARE(done.status, 200);
        JCOMPARE(done.content["status"], "PROCESSED");
        JCOMPARE(done.content["deviceID"], s(newID));
        JCOMPARE(done.content["tandrelID"], s(owner.tandrelID));
        // The certificate comes back exactly as the owner signed it.
        JCOMPARE(done.content["cert"], cert);
        // The network's name, for the joining device to show.
        JCOMPARE(done.content["name"], "Home");
        // The answer carries no WireGuard private key for the device.
        QVERIFY(done.content["wgConfig"]["interface"]["privateKey"].is_null());
        // One peer: the network's hub.
        QCOMPARE(done.content["wgConfig"]["peers"].size(), size_t(1));
        JCOMPARE(done.content["error"], 0);
        // Takes the IDs from the answer, as join would.
        joining.deviceID = newID;
        joining.tandrelID = owner.tandrelID;

        // The new member sees both devices, in the server's eight keys, its own with its certificate.
        auto list = deviceList(joining);
        QCOMPARE(list.status, 200);
        const OJson& devices = list.content["devices"];
        QCOMPARE(devices.size(), size_t(2));
        QStringList keys;
        // The QStringList comparison fixes key order as well as key names, so it holds only if
        // OJson iterates in the server's order.
        for (auto it = devices[1].begin(); it != devices[1].end(); ++it)
            keys << JsonUtil::qstr(it.key());
        QCOMPARE(keys, QStringList({"deviceID", "deviceInfo", "ipv4", "ipv6", "nickname", "rsaPubKey", "wgPubKey",
                                    "cert"}));
        JCOMPARE(devices[0]["deviceID"], s(owner.deviceID));
        // The owner that created the network holds no certificate.
        QVERIFY(devices[0]["cert"].is_null());
        JCOMPARE(devices[1]["deviceID"], s(newID));
        JCOMPARE(devices[1]["nickname"], "bmljaw==");
        JCOMPARE(devices[1]["wgPubKey"], s(joining.wgPublicKey));
        JCOMPARE(devices[1]["cert"], cert);
        // The address in the list is the one the reservation reported.
        JCOMPARE(devices[1]["ipv6"], added.content["ipv6"]);

        auto pubkey = m_api->postNetwork("device/pubkey",
                                         obj({{"deviceRSA", s(joining.deviceID)}, {"deviceID", s(owner.deviceID)}}),
                                         joining);
        JCOMPARE(pubkey.content["rsaPubKey"], s(owner.publicPem()));

        // The code is spent.
        QCOMPARE(userDeviceAdd(owner, code).status, 409);
    }

    void deviceAddAdmitsOwnDevice()
    {
        TestDevice owner = makeNetwork();
        TestDevice second = device();
        QString code = pairingCode();
        QString pendingID = registerCode(second, code);
        // device/add adds to the owner's own user: no certificate step follows, and the answer
        // below carries a null cert.
        auto added = m_api->postNetwork("device/add",
                                        obj({{"ownerID", s(owner.deviceID)}, {"tandrelID", s(owner.tandrelID)},
                                             {"codeToAdd", s(code)}, {"nickname", "c2Vjb25k"},
                                             {"deviceID", s(owner.deviceID)}, {"cert", nullptr}}),
                                        owner);
        QCOMPARE(added.status, 200);
        auto done = check(second, pendingID);
        JCOMPARE(done.content["status"], "PROCESSED");
        QVERIFY(done.content["cert"].is_null());
        QVERIFY(!done.content["wgConfig"].is_null());
        // A second check still answers PROCESSED, so join can read the IDs again.
        join(second, pendingID);
        QCOMPARE(deviceList(second).content["devices"].size(), size_t(2));
        // Another device of the owner's user acts with the owner's rights: it admits a new user.
        TestDevice third = admit(second, "Member");
        QCOMPARE(third.tandrelID, owner.tandrelID);
    }

    void wireGuardConfiguration()
    {
        TestDevice owner = makeNetwork();
        TestDevice member = admit(owner);
        auto network = m_server->store().network(owner.tandrelID);
        QVERIFY(network);
        // Matches four groups that start with "fd", such as fdxx:x:x:x, with up to four hex digits
        // in each later group.
        static const QRegularExpression ula("^fd[0-9a-f]{2}:[0-9a-f]{1,4}:[0-9a-f]{1,4}:[0-9a-f]{1,4}$");
        QVERIFY2(ula.match(network->prefix).hasMatch(), qPrintable(network->prefix));

        QStringList addresses;
        for (const TestDevice* d : {&owner, &member}) {
            auto config = WgConfigModel::fromJson(devicesConfig(*d));
            // An address of the form prefix::N/128 splits into the four prefix groups first.
            QStringList groups = config.interface.address.split(':');
            // The client takes the first four groups as the prefix and puts its server at ::1.
            QCOMPARE(QStringList(groups.mid(0, 4)).join(':'), network->prefix);
            QVERIFY(config.interface.address.endsWith("/128"));
            // ::1 belongs to the server, so no device may get it.
            QVERIFY(config.interface.address != network->prefix + "::1/128");
            addresses << config.interface.address;
            QCOMPARE(config.peers.size(), 1);
            QCOMPARE(config.peers[0].allowedIPs, network->prefix + "::/64");
            // The endpoint port is the default base port set in startServer.
            QCOMPARE(config.peers[0].endpoint, QString("127.0.0.1:51820"));
            QCOMPARE(config.peers[0].publicKey, network->hubPublicKey);
            QVERIFY(!config.interface.privateKey);
        }
        // The two devices get different addresses.
        QVERIFY(addresses[0] != addresses[1]);
        // The hub's key pair is a real X25519 pair.
        QCOMPARE(x25519PublicOf(network->hubPrivateKey), network->hubPublicKey);
        // A second network gets a prefix of its own.
        TestDevice other = makeNetwork("Office");
        QVERIFY(m_server->store().network(other.tandrelID)->prefix != network->prefix);
    }

    void eventQueue()
    {
        TestDevice owner = makeNetwork();
        TestDevice member = admit(owner);
        JCOMPARE(addEvent(owner, member.deviceID, "event1").content["msg"], "success");
        // A second event from the same sender joins the recipient's queue.
        QCOMPARE(addEvent(owner, member.deviceID, "event2").status, 200);

        // Another sender cannot replace a queued event by reusing its ID; its own sender can.
        TestDevice other = admit(owner);
        auto takeover = m_api->postNetwork("event/add",
                                           obj({{"eventID", "event1"}, {"fromDeviceID", s(other.deviceID)},
                                                {"toDeviceID", s(member.deviceID)}, {"payload", "Zm9yZ2Vk"}}),
                                           other);
        // Reusing event1 from another sender is refused with 409.
        QCOMPARE(takeover.status, 409);
        // The original sender may replace its own event1; the count of two below shows it replaced
        // rather than added.
        QCOMPARE(addEvent(owner, member.deviceID, "event1").status, 200);

        auto listed = events(member);
        QCOMPARE(listed.status, 200);
        QCOMPARE(listed.content["events"].size(), size_t(2));
        OJson first = listed.content["events"][0];
        // The listed event keeps the owner's sender and payload, not the other sender's.
        JCOMPARE(first, obj({{"eventID", "event1"}, {"fromDeviceID", s(owner.deviceID)},
                             {"toDeviceID", s(member.deviceID)}, {"payload", "c2VhbGVk"}}));
        // Queues are per recipient, so the sender's queue stays empty.
        QCOMPARE(events(owner).content["events"].size(), size_t(0));

        auto confirmed = m_api->postNetwork(
            "event/confirm", obj({{"eventID", "event1"}, {"deviceRSA", s(member.deviceID)}}), member);
        JCOMPARE(confirmed.content["msg"], "success");
        listed = events(member);
        QCOMPARE(listed.content["events"].size(), size_t(1));
        JCOMPARE(listed.content["events"][0]["eventID"], "event2");
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("body is not JSON") << "garbage" << 400;
        QTest::newRow("sealed for another key") << "other-recipient" << 400;
        QTest::newRow("data changed after signing") << "tampered" << 401;
        QTest::newRow("signed by another key") << "wrong-signer" << 401;
        QTest::newRow("unknown device") << "unknown-device" << 401;
        QTest::newRow("pending check by another key") << "foreign-check" << 401;
        QTest::newRow("pairing with a key it does not hold") << "foreign-pending" << 401;
        QTest::newRow("device list of another network") << "other-network-list" << 403;
        QTest::newRow("event to another network") << "other-network-event" << 403;
        QTest::newRow("events signed for another device") << "spoofed-sender" << 401;
        QTest::newRow("member admits a new user") << "member-admits" << 403;
        QTest::newRow("unknown endpoint") << "unknown-path" << 404;
    }

    // Each row sets up two networks: the owner's with one member, plus an outsider's. It sends one
    // kind of bad request, then checks the status, the error JSON, and that nothing changed.
    void refusedRequests()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        TestDevice owner = makeNetwork();
        TestDevice member = admit(owner);
        TestDevice outsider = makeNetwork("Elsewhere");
        TestDevice stranger = device();
        QString listUrl = m_api->networkBase() + "device/list";
        OJson listRequest = obj(
            {{"ownerID", ""}, {"tandrelID", s(owner.tandrelID)}, {"deviceID", s(owner.deviceID)}, {"cert", nullptr}});

        TestAnswer a;
        if (kind == "garbage") {
            // Sent without sealing and without an opener, so content is the parsed error JSON.
            a = m_api->postRaw(listUrl, "not json");
        } else if (kind == "other-recipient") {
            // Signed correctly but sealed for the stranger's key, so the server cannot open it:
            // 400.
            a = m_api->postRaw(listUrl, TestApiClient::seal(listRequest, owner.rsa.privateKey, stranger.rsa.publicKey));
        } else if (kind == "tampered") {
            // Keeps the signature over the original data and swaps in changed data.
            // encryptOurObject only encrypts, so the signature no longer matches: 401.
            auto signedObject = Utils::signTandrelObject(JsonUtil::dump(listRequest), owner.rsa.privateKey);
            listRequest["cert"] = "changed";
            signedObject.data = Utils::base64EncodeString(JsonUtil::dump(listRequest));
            auto sealed = Utils::encryptOurObject(JsonUtil::dump(signedObject.toJson()), m_serverKey.publicKey);
            a = m_api->postRaw(listUrl, QByteArray::fromStdString(JsonUtil::dumpUtf8(sealed.toJson())));
        } else if (kind == "wrong-signer") {
            // Sealed for the server but signed by a key no device in the request holds.
            a = m_api->postRaw(listUrl, TestApiClient::seal(listRequest, stranger.rsa.privateKey, m_serverKey.publicKey));
        } else if (kind == "unknown-device") {
            // The stranger signs for a device ID that no device has.
            listRequest["deviceID"] = "deviceNobody";
            a = m_api->postNetwork("device/list", listRequest, stranger);
        } else if (kind == "foreign-check") {
            QString pendingID = registerCode(stranger, pairingCode());
            // The member checks a pending ID registered under the stranger's key.
            a = check(member, pendingID);
        } else if (kind == "foreign-pending") {
            // Registers the member's public key while signing with the stranger's private key.
            a = m_api->postPublic("device/pending",
                                  obj({{"rsaPubKey", s(member.publicPem())}, {"wgPubKey", s(stranger.wgPublicKey)},
                                       {"codeHash", s(Utils::hashText(pairingCode()))}}),
                                  stranger);
        } else if (kind == "other-network-list") {
            listRequest["tandrelID"] = s(owner.tandrelID);
            listRequest["deviceID"] = s(outsider.deviceID);
            // The outsider names itself but asks for the owner's network: 403.
            a = m_api->postNetwork("device/list", listRequest, outsider);
        } else if (kind == "other-network-event") {
            a = addEvent(outsider, member.deviceID, "eventX");
        } else if (kind == "spoofed-sender") {
            // The outsider signs an event that names the owner as sender: 401.
            a = m_api->postNetwork("event/add",
                                   obj({{"eventID", "e"}, {"fromDeviceID", s(owner.deviceID)},
                                        {"toDeviceID", s(member.deviceID)}, {"payload", "x"}}),
                                   outsider);
        } else if (kind == "member-admits") {
            TestDevice d = device();
            QString code = pairingCode();
            registerCode(d, code);
            // Reserving still succeeds for a member; only the certificate step below is refused
            // with 403.
            auto reserved = userDeviceAdd(member, code);
            QCOMPARE(reserved.status, 200);
            QString id = JsonUtil::qstr(reserved.content["deviceID"].get<std::string>());
            a = userCertAdd(member, code, certificate(member, id, member.tandrelID, "Member"));
        } else if (kind == "unknown-path") {
            // The request is sealed and signed correctly; only the path is unknown.
            a = m_api->postNetwork("device/everything", listRequest, owner);
        }
        QCOMPARE(a.status, status);
        // Every refusal puts its status in "error" and a non-empty "msg".
        JCOMPARE(a.content["error"], status);
        QVERIFY(a.content["msg"].is_string() && !a.content["msg"].get<std::string>().empty());
        // Nothing of the refused request took effect.
        QCOMPARE(events(member).content["events"].size(), size_t(0));
        // Still owner and member; the reservation from "member-admits" does not appear as a
        // device.
        QCOMPARE(deviceList(owner).content["devices"].size(), size_t(2));
    }

    void removalRights()
    {
        TestDevice owner = makeNetwork();
        TestDevice member = admit(owner);
        // Issued by the member with role "Owner"; unlike the "Member" certificate refused in
        // refusedRequests, this one is accepted.
        TestDevice memberSecond = admit(member, "Owner"); // the member's own second device
        TestDevice other = admit(owner);
        auto remove = [&](const TestDevice& by, const TestDevice& target) {
            return m_api->postNetwork("device/remove",
                                      obj({{"tandrelID", s(by.tandrelID)}, {"deviceID", s(target.deviceID)},
                                           {"deviceRSA", s(by.deviceID)}, {"cert", nullptr}}),
                                      by)
                .status;
        };
        // The member may not remove the owner's device or another user's device, only its own
        // second device.
        QCOMPARE(remove(member, owner), 403);
        QCOMPARE(remove(member, other), 403);
        QCOMPARE(remove(member, memberSecond), 200);
        QCOMPARE(remove(owner, other), 200);
        // Four devices minus the two removed leaves owner and member.
        QCOMPARE(deviceList(owner).content["devices"].size(), size_t(2));

        // A removed device learns it is gone and can no longer use the network.
        auto exist = m_api->postPublic(
            "device/exist", obj({{"tandrelID", s(other.tandrelID)}, {"deviceRSA", s(other.deviceID)}}), other);
        QCOMPARE(exist.status, 200);
        JCOMPARE(exist.content["exist"], false);
        // The removed device's own in-network request is now refused.
        QCOMPARE(deviceList(other).status, 403);
        exist = m_api->postPublic("device/exist",
                                  obj({{"tandrelID", s(member.tandrelID)}, {"deviceRSA", s(member.deviceID)}}), member);
        JCOMPARE(exist.content["exist"], true);

        auto leave = [&](const TestDevice& d) {
            return m_api->postPublic("device/remove/self",
                                     obj({{"tandrelID", s(d.tandrelID)}, {"deviceID", s(d.deviceID)},
                                          {"deviceRSA", s(d.deviceID)}, {"cert", nullptr}}),
                                     d)
                .status;
        };
        QCOMPARE(leave(owner), 403); // the network would be left without its owner
        QCOMPARE(leave(member), 200);
        // After the member leaves on its own, only the owner is listed.
        QCOMPARE(deviceList(owner).content["devices"].size(), size_t(1));
    }

    void groups()
    {
        TestDevice owner = makeNetwork();
        TestDevice member = admit(owner);
        TestDevice manager = admit(owner, "Group Manager");
        TestDevice outsider = admit(owner);
        auto entry = [](const TestDevice& d) {
            // Every entry uses "x" as its groupID; these entries are member values inside
            // membersMap.
            return obj({{"groupID", "x"}, {"userGroupCreatorDeviceID", s(d.deviceID)},
                        {"groupCurvePublicKey", "pub"}, {"groupAesPassword", "wrapped"}});
        };
        // A user group names the caller as its creator; an ordinary group sends a null creator.
        auto add = [&](const TestDevice& by, const QString& id, bool userGroup, const OJson& members) {
            return m_api
                ->postNetwork("group/add",
                              obj({{"deviceRSA", s(by.deviceID)}, {"tandrelID", s(by.tandrelID)}, {"groupID", s(id)},
                                   {"userGroupCreatorDeviceID", userGroup ? OJson(s(by.deviceID)) : OJson(nullptr)},
                                   {"groupCurvePublicKey", "gpub"}, {"adminCurvePublicKey", "apub"},
                                   {"membersMap", members}, {"groupContent", "sealed"}}),
                              by)
                .status;
        };
        // Each listed group must be a one-key object whose key equals its inner groupID, or the
        // result is "malformed". A non-200 answer yields the status as text.
        auto list = [&](const TestDevice& by, const QString& userGroup) {
            auto a = m_api->postNetwork("group/list",
                                        obj({{"deviceRSA", s(by.deviceID)}, {"tandrelID", s(by.tandrelID)},
                                             {"userGroupRSA", s(userGroup)}}),
                                        by);
            QStringList ids;
            for (const auto& g : a.content["groups"]) {
                QString key = JsonUtil::qstr(g.begin().key());
                if (g.size() != 1 || g.begin().value()["groupID"] != s(key))
                    return QStringList{"malformed"};
                ids << key;
            }
            return a.status == 200 ? ids : QStringList{QString::number(a.status)};
        };
        // Fills in the caller's device and network IDs, so each call site gives only the fields of
        // its endpoint.
        auto change = [&](const TestDevice& by, const QString& path, OJson request) {
            request["deviceRSA"] = s(by.deviceID);
            request["tandrelID"] = s(by.tandrelID);
            return m_api->postNetwork(path, request, by).status;
        };

        QCOMPARE(add(owner, "groupOwnerUser", true, obj({{"groupOwnerUser", entry(owner)}})), 200);
        QCOMPARE(add(member, "groupMemberUser", true, obj({{"groupMemberUser", entry(member)}})), 200);
        QCOMPARE(add(manager, "groupManagerUser", true, obj({{"groupManagerUser", entry(manager)}})), 200);
        QCOMPARE(add(outsider, "groupOutsiderUser", true, obj({{"groupOutsiderUser", entry(outsider)}})), 200);
        QCOMPARE(add(owner, "groupTeam", false, obj({{"groupOwnerUser", entry(owner)}})), 200);
        // A second group with an existing ID is refused with 409.
        QCOMPARE(add(member, "groupTeam", false, OJson::object()), 409);
        // A members map whose entry has only a groupID is refused with 400.
        QCOMPARE(add(member, "groupBad", false, obj({{"groupX", obj({{"groupID", "groupX"}})}})), 400);
        // A user group names the device that publishes it.
        QCOMPARE(m_api->postNetwork("group/add",
                                    obj({{"deviceRSA", s(member.deviceID)}, {"tandrelID", s(member.tandrelID)},
                                         {"groupID", "groupFake"}, {"userGroupCreatorDeviceID", s(owner.deviceID)}}),
                                    member)
                     .status,
                 403);

        QCOMPARE(list(owner, "groupOwnerUser"), QStringList({"groupOwnerUser", "groupTeam"}));
        QCOMPARE(list(member, "groupMemberUser"), QStringList({"groupMemberUser"}));
        // A member may not list by another user's group: 403.
        QCOMPARE(list(member, "groupOwnerUser"), QStringList({"403"}));

        QCOMPARE(change(owner, "group/member/add",
                        obj({{"groupID", "groupTeam"}, {"userGroupRSA", "groupOwnerUser"},
                             {"membersMap", obj({{"groupMemberUser", entry(member)}})}})),
                 200);
        QCOMPARE(list(member, "groupMemberUser"), QStringList({"groupMemberUser", "groupTeam"}));
        // "none" means the answer had no groups, which is how a group the caller may not read
        // shows up, as does one that does not exist.
        auto content = [&](const TestDevice& by, const QString& groupID) {
            auto a = m_api->postNetwork("group/get",
                                        obj({{"deviceRSA", s(by.deviceID)}, {"tandrelID", s(by.tandrelID)},
                                             {"groupID", s(groupID)}}),
                                        by);
            if (a.status != 200)
                return QString::number(a.status);
            if (a.content["groups"].empty())
                return QString("none");
            return JsonUtil::qstr(a.content["groups"][0][s(groupID)]["groupContent"].get<std::string>());
        };
        // A member reads the group but does not manage it: its content takes effect only with
        // its departure.
        QCOMPARE(change(member, "group/content/update",
                        obj({{"groupID", "groupTeam"}, {"userGroupRSA", "groupMemberUser"}, {"groupContent", "v2"}})),
                 200);
        QCOMPARE(change(member, "group/member/add",
                        obj({{"groupID", "groupTeam"}, {"userGroupRSA", "groupMemberUser"},
                             {"membersMap", obj({{"groupOutsiderUser", entry(outsider)}})}})),
                 403);
        QCOMPARE(change(member, "group/member/remove",
                        obj({{"userGroupRSA", "groupMemberUser"}, {"groupID", "groupTeam"},
                             {"userGroupID", "groupOwnerUser"}})),
                 403);
        QCOMPARE(content(member, "groupTeam"), QString("sealed"));
        // Only members read a group; to anyone else it does not exist. A user group is also read
        // by the users its user admitted and by the one who admitted its user.
        QCOMPARE(content(outsider, "groupTeam"), QString("none"));
        QCOMPARE(content(outsider, "groupMemberUser"), QString("none"));
        // The outsider reads the owner's user group because the owner admitted the outsider; the
        // owner reads the outsider's group for the same reason.
        QCOMPARE(content(outsider, "groupOwnerUser"), QString("sealed"));
        QCOMPARE(content(owner, "groupOutsiderUser"), QString("sealed"));
        QCOMPARE(content(member, "groupNoSuch"), QString("none"));
        // A user group is changed by its own user only, whatever the role of another.
        QCOMPARE(change(owner, "group/content/update",
                        obj({{"groupID", "groupMemberUser"}, {"userGroupRSA", "groupOwnerUser"},
                             {"groupContent", "taken"}})),
                 403);
        QCOMPARE(change(member, "group/content/update",
                        obj({{"groupID", "groupMemberUser"}, {"userGroupRSA", "groupMemberUser"},
                             {"groupContent", "mine"}})),
                 200);
        // A group manager of the network manages an ordinary group it belongs to.
        QCOMPARE(change(owner, "group/member/add",
                        obj({{"groupID", "groupTeam"}, {"userGroupRSA", "groupOwnerUser"},
                             {"membersMap", obj({{"groupManagerUser", entry(manager)}})}})),
                 200);
        QCOMPARE(change(manager, "group/content/update",
                        obj({{"groupID", "groupTeam"}, {"userGroupRSA", "groupManagerUser"}, {"groupContent", "v2"}})),
                 200);
        auto got = m_api->postNetwork("group/get",
                                      obj({{"deviceRSA", s(member.deviceID)}, {"tandrelID", s(member.tandrelID)},
                                           {"groupID", "groupTeam"}}),
                                      member);
        JCOMPARE(got.content["groups"][0]["groupTeam"]["groupContent"], "v2");
        // The team now has owner, member and manager.
        QCOMPARE(got.content["groups"][0]["groupTeam"]["membersMap"].size(), size_t(3));

        QCOMPARE(change(member, "group/remove", obj({{"userGroupRSA", "groupMemberUser"}, {"groupID", "groupTeam"}})),
                 403);
        // A member leaves by itself, with the content it sent last (not the one it sent before
        // the manager's change).
        QCOMPARE(change(member, "group/content/update",
                        obj({{"groupID", "groupTeam"}, {"userGroupRSA", "groupMemberUser"}, {"groupContent", "v3"}})),
                 200);
        QCOMPARE(content(owner, "groupTeam"), QString("v2"));
        QCOMPARE(change(member, "group/member/remove",
                        obj({{"userGroupRSA", "groupMemberUser"}, {"groupID", "groupTeam"},
                             {"userGroupID", "groupMemberUser"}})),
                 200);
        QCOMPARE(list(member, "groupMemberUser"), QStringList({"groupMemberUser"}));
        QCOMPARE(content(member, "groupTeam"), QString("none"));
        // The member's last content, v3, took effect with its departure.
        QCOMPARE(content(owner, "groupTeam"), QString("v3"));
        QCOMPARE(change(owner, "group/member/remove",
                        obj({{"userGroupRSA", "groupOwnerUser"}, {"groupID", "groupTeam"},
                             {"userGroupID", "groupManagerUser"}})),
                 200);
        QCOMPARE(change(owner, "group/remove", obj({{"userGroupRSA", "groupOwnerUser"}, {"groupID", "groupTeam"}})),
                 200);
        // Removing groupTeam leaves only the owner's user group.
        QCOMPARE(list(owner, "groupOwnerUser"), QStringList({"groupOwnerUser"}));
    }

    void noticesAndProbes()
    {
        TestDevice owner = makeNetwork();
        TestDevice member = admit(owner);
        TestDevice outsider = makeNetwork("Elsewhere");
        auto send = [&](const QString& to) {
            // Notifications go through the public base, signed by the sending device.
            return m_api->postPublic("device/notification/send",
                                     obj({{"deviceRSA", s(owner.deviceID)}, {"title", "TANDREL"},
                                          {"message", "You received a new file transfer request."},
                                          {"devicesID", OJson::array({s(to)})},
                                          {"extraPayloadData", obj({{"action", "fileTransfer"}})}}),
                                     owner);
        };
        auto sent = send(member.deviceID);
        QCOMPARE(sent.status, 200);
        JCOMPARE(sent.content["error"], 0);
        // A target device in another network is refused with 403.
        QCOMPARE(send(outsider.deviceID).status, 403);

        // An empty QByteArray still makes exchange send a POST, which this path refuses with 405,
        // while GET gets 200.
        auto inspected = m_api->postRaw(m_api->publicBase() + "devnet/notices", QByteArray()); // POST is refused
        QCOMPARE(inspected.status, 405);
        QCOMPARE(m_api->get(m_api->publicBase() + "devnet/notices"), 200);
        // The notice is read straight from the store.
        auto notices = m_server->store().notices();
        QCOMPARE(notices.size(), 1);
        JCOMPARE(notices[0].devicesID, OJson::array({s(member.deviceID)}));
        JCOMPARE(notices[0].extraPayloadData["action"], "fileTransfer");

        // The clients' reachability probe is a GET on the bare in-network base.
        QCOMPARE(m_api->get(m_api->networkBase()), 200);
        // Only the bare API base answers the probe; another path on that port gets 404.
        QCOMPARE(m_api->get(QString("http://127.0.0.1:%1/elsewhere").arg(m_server->networkPort())), 404);
    }

    void stateSurvivesRestart()
    {
        TestDevice owner = makeNetwork();
        TestDevice member = admit(owner);
        QCOMPARE(addEvent(owner, member.deviceID, "eventKept").status, 200);
        QString prefix = m_server->store().network(owner.tandrelID)->prefix;

        // The server is destroyed first; startServer reuses the same state directory and key file,
        // with new ports and a new client.
        m_server.reset();
        startServer();

        QCOMPARE(m_server->store().network(owner.tandrelID)->prefix, prefix);
        QCOMPARE(deviceList(member).content["devices"].size(), size_t(2));
        auto listed = events(member);
        QCOMPARE(listed.content["events"].size(), size_t(1));
        JCOMPARE(listed.content["events"][0]["eventID"], "eventKept");
        // Admission goes on where it stopped: new hosts do not reuse addresses.
        TestDevice later = admit(owner);
        // Host numbers keep growing after the restart, so the new device gets a higher host than
        // the existing member.
        QVERIFY(m_server->store().device(later.deviceID)->host > m_server->store().device(member.deviceID)->host);
    }

    // Needs root and WireGuard (kernel or wireguard-go): skipped elsewhere.
    void hubMode()
    {
        QString missing;
        if (::geteuid() != 0)
            missing = "hub mode needs root";
        for (const char* tool : {"ip", "wg"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                missing = "hub mode needs ip and wg";
        // CI runs as root with WireGuard installed: there a skip would hide a broken hub.
        if (!missing.isEmpty() && runningInCi())
            QFAIL(qPrintable("CI=true, but " + missing));
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        quint16 udpPort = 0;
        {
            // Binds to a free UDP port to learn its number; the socket closes when the block ends,
            // leaving the port for the hub.
            QUdpSocket probe;
            QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
            udpPort = probe.localPort();
        }
        m_server.reset();
        // Restarts in hub mode with that port as the base, on the state directory that init made
        // empty.
        startServer(true, udpPort);
        TestDevice owner = makeNetwork();
        TestDevice outsider = makeNetwork("Elsewhere");
        TestDevice member = admit(owner); // an admission brings the hub in step at once
        auto network = *m_server->store().network(owner.tandrelID);
        QString ifname = Hub::interfaceName(network);
        // Tears the interfaces down when the test leaves, including through an early return from a
        // failed check.
        auto cleanupInterfaces = qScopeGuard([&] { Hub::tearDown(m_server->store()); });

        auto wgShow = [&](const QString& what) {
            QProcess p;
            // Runs "wg show <interface> <field>" and returns its standard output, waiting up to
            // 5000 ms.
            p.start("wg", {"show", ifname, what});
            p.waitForFinished(5000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        QCOMPARE(wgShow("listen-port").trimmed(), QString::number(udpPort));
        QCOMPARE(wgShow("public-key").trimmed(), network.hubPublicKey);
        QString peers = wgShow("allowed-ips");
        for (const TestDevice* d : {&owner, &member}) {
            QString address = deviceAddress(network.prefix, m_server->store().device(d->deviceID)->host);
            // Each peer line reads public key, tab, then the device's address with /128.
            QVERIFY2(peers.contains(d->wgPublicKey + "\t" + address + "/128"), qPrintable(peers));
        }
        // The outsider's network gets its own interface, so its key never appears here.
        QVERIFY(!peers.contains(outsider.wgPublicKey));

        // The in-network API on the hub's own address serves its network only.
        TestApiClient hubApi(m_api->publicBase(), "http://[" + serverAddress(network.prefix) + "]/api/", m_serverKey.publicKey);
        QCOMPARE(hubApi.get(hubApi.networkBase()), 200);
        QCOMPARE(hubApi.postNetwork("event/list", obj({{"deviceRSA", s(member.deviceID)}}), member).status, 200);
        // A device of another network is refused on this hub's address.
        QCOMPARE(hubApi.postNetwork("event/list", obj({{"deviceRSA", s(outsider.deviceID)}}), outsider).status, 403);

        // A removed device stops being a peer.
        auto removed = m_api->postNetwork("device/remove",
                                          obj({{"tandrelID", s(owner.tandrelID)}, {"deviceID", s(member.deviceID)},
                                               {"deviceRSA", s(owner.deviceID)}, {"cert", nullptr}}),
                                          owner);
        QCOMPARE(removed.status, 200);
        // After removal, the member's key leaves the peer list.
        QVERIFY(!wgShow("allowed-ips").contains(member.wgPublicKey));
    }

    // The application's own envelope against the committed development key pair: requests
    // sealed for the built-in server key open, and answers check against it.
    void applicationEnvelope()
    {
        m_server.reset();
        DevnetSettings settings;
        settings.stateDir = m_stateDir;
        settings.publicPort = 0;
        settings.networkPort = 0;
        // With no keyFile set, the server uses its default key; m_api still points at the old
        // ports, which is why the URL below is built from the new port.
        m_server = std::make_unique<DevnetServer>(settings); // the default key file
        m_server->start();

        TestDevice d = device();
        // The application's functions read the device key from AppState; the scope guard clears it
        // even when a check fails.
        AppState::deviceRsaKeyPair = d.rsa;
        auto resetKeys = qScopeGuard([] { AppState::deviceRsaKeyPair.reset(); });
        OJson request = obj({{"rsaPubKey", s(d.publicPem())}, {"wgPubKey", s(d.wgPublicKey)},
                             {"codeHash", s(Utils::hashText(pairingCode()))}});
        // runTask waits for the application's asynchronous sealing to finish.
        EncryptedObject body = runTask(Utils::encryptUsingTheServerKeyObject(JsonUtil::dump(request)));
        // Sent without an opener, so content is the still-sealed answer, which the application's
        // own function opens below.
        auto a = m_api->postRaw(QString("http://127.0.0.1:%1/device/pending").arg(m_server->publicPort()),
                                QByteArray::fromStdString(JsonUtil::dumpUtf8(body.toJson())));
        QCOMPARE(a.status, 200);
        OJson answer = runTask(Utils::decryptOurObjectUsingOurPvtKey(EncryptedObject::fromJson(a.content)));
        JCOMPARE(answer["status"], "PENDING");
        QVERIFY(answer["pendingID"].is_string());
    }

    void createNetworkCommand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Missing arguments end with exit code 2, a bad or unknown code with 1.
        QTest::newRow("no code") << QStringList{"--name", "Home"} << 2 << "--code";
        QTest::newRow("no name") << QStringList{"--code", "abcd-EFGH-1234"} << 2 << "--name";
        QTest::newRow("malformed code") << QStringList{"--name", "Home", "--code", "abc"} << 1 << "not a pairing code";
        QTest::newRow("code nobody shows") << QStringList{"--name", "Home", "--code", "abcd-EFGH-1234"} << 1
                                           << "No device shows the pairing code";
        QTest::newRow("admits the device") << QStringList{"--name", "Home"} << 0 << "Created network";
    }

    void createNetworkCommand()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        TestDevice first = device();
        QString code = pairingCode();
        QString pendingID = registerCode(first, code);
        if (exitCode == 0)
            args << "--code" << QString(code).remove('-'); // typed without dashes

        QProcess p;
        // The command runs as a separate process on the running server's state directory. The
        // check below passes only if the server sees what the command wrote.
        p.start(TANDREL_DEVNET_BINARY, QStringList{"create-network", "--state", m_stateDir} + args);
        QVERIFY(p.waitForFinished(30000));
        // Messages may come on either stream, so both are searched.
        QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(out.contains(message), qPrintable(out));

        auto answer = check(first, pendingID);
        if (exitCode != 0) {
            // A failed command leaves the registration pending.
            JCOMPARE(answer.content["status"], "PENDING");
            return;
        }
        JCOMPARE(answer.content["status"], "PROCESSED");
        QVERIFY(answer.content["cert"].is_null()); // the owner holds no certificate
        join(first, pendingID);
        // The command's output names the new network's ID.
        QVERIFY(out.contains(first.tandrelID));
        // The owner admits new users.
        TestDevice member = admit(first);
        QCOMPARE(deviceList(member).content["devices"].size(), size_t(2));
    }
};

QTEST_GUILESS_MAIN(TestDevnet)
#include "test_devnet.moc"
