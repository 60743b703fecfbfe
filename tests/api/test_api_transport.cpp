// ApiCaller against a scripted server: the transport's failure rules, the request each
// operation sends, how each reads its answer, and what it gives when things go wrong.

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/build_settings.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/base64.h"
#include "core/crypto/curve.h"
#include "core/crypto/digest.h"
#include "core/crypto/rsa_ops.h"
#include "core/crypto/sealed_object.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/groups/own_user_group.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "devnet/devnet_server.h"
#include "tests/support/closed_port.h"
#include "tests/support/json_compare.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

namespace {

// How the scripted server answers, chosen by useShape. valid and wrongSigner both seal m_answer,
// noServer points the URLs at a closed port, and the three error shapes send canned bodies. The
// Shape values are not the indices into Operation::onFailure: that array follows the shapes list
// in failureOfEachOperation_data, which starts at noServer.
enum class Shape { valid, noServer, html500, json500, json403, wrongSigner };

// The number of log messages exactly equal to "SignInAgainException" since init reset it to zero.
// Tests expect 1 after a 403 answer and 0 for every other shape.
int g_signInReports = 0;
// The handler that was active before countingHandler was installed in initTestCase;
// cleanupTestCase puts it back.
QtMessageHandler g_previousHandler = nullptr;

// Counts sign-in reports, then hands every message on to the previous handler, so logging keeps
// working as it did before.
void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // This is an exact comparison, so a message carrying any extra text around the name is not
    // counted.
    if (message == QLatin1String("SignInAgainException"))
        ++g_signInReports;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Lists the object's keys in the order the JSON type yields them. The tests compare these lists
// against ordered QStringLists, so a change in key order fails those comparisons.
QStringList keysOf(const OJson& j)
{
    QStringList keys;
    for (const auto& [k, v] : j.items())
        keys.append(QString::fromStdString(k));
    return keys;
}

// Serializes to UTF-8 bytes. This gives the answer bodies the server sends, and the bytes a device
// endpoint is expected to have received.
QByteArray bytes(const OJson& j) { return QByteArray::fromStdString(JsonUtil::dumpUtf8(j)); }

// Put into ownCertificate RSA-encrypted for this device. admissionRequests expects addDevice to
// seal the nickname under it.
const QString kCertPassword = "CertPasswordCertPasswordCertPass";

// One operation of the API client, with what it sends and what it gives.
struct Operation {
    // Must match a branch in runOperation; it also serves as the data-row name in the
    // per-operation tests.
    const char* name;
    const char* path; // below the server's root; "api/..." is the in-network server
    QStringList keys; // the request map's keys in order; empty for the GET probe
    // The result under Shape::valid with genericAnswer, in run's vocabulary: "true"/"false" for
    // bool results, "value"/"none" for optional results, "raised" for an exception.
    const char* onSuccess;
    // noServer, html500, json500, json403, wrongSigner
    std::array<const char*, 5> onFailure;
};

// A function-local static, so the list is built once and the pointers findOperation hands out stay
// valid for the whole run.
const QList<Operation>& operations()
{
    // Example rows: deviceExistsInCurrentTandrel is expected to give true in all five failure
    // shapes. removeDeviceSelf, removeDevice, addDevice and addUserCert give true only for
    // wrongSigner, where a 200 signed by the wrong key still reads as success. callCheckPending
    // raises for json500, json403 and wrongSigner.
    static const QList<Operation> ops = {
        {"sendPendingRequest", "device/pending", {"rsaPubKey", "wgPubKey", "codeHash"}, "value",
         {"none", "none", "none", "none", "none"}},
        {"callCheckPending", "device/pending/check", {"pendingID"}, "value",
         {"none", "none", "raised", "raised", "raised"}},
        {"deviceExistsInCurrentTandrel", "device/exist", {"tandrelID", "deviceRSA"}, "true",
         {"true", "true", "true", "true", "true"}},
        {"removeDeviceSelf", "device/remove/self", {"tandrelID", "deviceID", "deviceRSA", "cert"}, "true",
         {"false", "false", "false", "false", "true"}},
        {"_sendFirebaseNotification", "device/notification/send",
         {"deviceRSA", "title", "message", "devicesID", "extraPayloadData"}, "true",
         {"false", "false", "false", "false", "false"}},
        {"getDeviceList", "api/device/list", {"ownerID", "tandrelID", "deviceID", "cert"}, "value",
         {"none", "none", "none", "none", "none"}},
        {"removeDevice", "api/device/remove", {"tandrelID", "deviceID", "deviceRSA", "cert"}, "true",
         {"false", "false", "false", "false", "true"}},
        {"getDeviceRsaPubKey", "api/device/pubkey", {"deviceRSA", "deviceID"}, "value",
         {"none", "none", "none", "none", "raised"}},
        {"addDevice", "api/device/add", {"ownerID", "tandrelID", "codeToAdd", "nickname", "deviceID", "cert"}, "true",
         {"false", "false", "false", "false", "true"}},
        {"addUserOrDevice", "api/user/device/add", {"deviceRSA", "ownerID", "tandrelID", "codeToAdd", "nickname"},
         "value", {"none", "none", "none", "none", "none"}},
        {"addUserCert", "api/user/cert/add", {"deviceID", "codeToAdd", "cert"}, "true",
         {"false", "false", "false", "false", "true"}},
        {"getTandrelGroups", "api/group/list", {"deviceRSA", "tandrelID", "userGroupRSA"}, "value",
         {"none", "none", "none", "none", "none"}},
        {"getTandrelGroupByID", "api/group/get", {"deviceRSA", "tandrelID", "groupID"}, "value",
         {"none", "none", "none", "none", "none"}},
        {"broadcastTandrelGroup", "api/group/add",
         {"deviceRSA", "tandrelID", "groupID", "userGroupCreatorDeviceID", "groupCurvePublicKey",
          "adminCurvePublicKey", "membersMap", "groupContent"},
         "true", {"false", "false", "false", "false", "false"}},
        {"addGroupMembers", "api/group/member/add", {"deviceRSA", "tandrelID", "groupID", "userGroupRSA", "membersMap"},
         "true", {"false", "false", "false", "false", "false"}},
        {"removeGroupMember", "api/group/member/remove",
         {"deviceRSA", "tandrelID", "userGroupRSA", "groupID", "userGroupID"}, "true",
         {"false", "false", "false", "false", "false"}},
        {"updateTandrelContent", "api/group/content/update",
         {"deviceRSA", "tandrelID", "groupID", "userGroupRSA", "groupContent"}, "true",
         {"false", "false", "false", "false", "false"}},
        {"removeGroupFromTandrel", "api/group/remove", {"deviceRSA", "userGroupRSA", "tandrelID", "groupID"}, "true",
         {"false", "false", "false", "false", "false"}},
        {"addEvent", "api/event/add", {"eventID", "fromDeviceID", "toDeviceID", "payload"}, "true",
         {"false", "false", "false", "false", "raised"}},
        {"getEventsList", "api/event/list", {"deviceRSA"}, "value", {"none", "none", "none", "none", "none"}},
        {"confirmEvent", "api/event/confirm", {"eventID", "deviceRSA"}, "true",
         {"false", "false", "false", "false", "raised"}},
        {"isNetworkServerReachable", "api/", {}, "true", {"false", "false", "false", "false", "true"}},
    };
    // Holds 22 operations, so failureOfEachOperation_data produces 110 rows.
    return ops;
}

// Linear search by name. It returns nullptr for names outside the table, such as
// "addGroupMembersEmpty" and "addOnlineOnlyEvent", which only operationsThatSendNothing uses and
// which never go through here.
const Operation* findOperation(const QString& name)
{
    for (const auto& op : operations())
        if (name == QLatin1String(op.name))
            return &op;
    // requestOfEachOperation dereferences the result unchecked; its rows come from the table
    // itself, so every lookup there finds a match.
    return nullptr;
}

} // namespace

// A fresh store, stored keys, current record and two local servers are built for each test in
// init, and torn down in cleanup. answer() decides what the main server sends, and run() turns
// each operation's result into a short outcome string.
class TestApiTransport : public QObject {
    Q_OBJECT

    RsaKeyPair m_device;
    RsaKeyPair m_other; // another device's pair; also signs the answers no server sent
    // Read from the devnet default key file. answer() uses it to open sealed requests and to sign
    // answers for every shape except wrongSigner.
    RsaPrivateKey m_serverKey;
    // Recreated in init and destroyed last in cleanup, after both servers.
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<ScriptedHttpServer> m_server;
    // Keeps a port reserved with nothing listening, so Shape::noServer gets a refused connection
    // rather than some other listener.
    ClosedPort m_closedPort;
    std::unique_ptr<ScriptedHttpServer> m_endpoint; // another device's endpoint
    // Change this only through useShape, which also moves both API addresses.
    Shape m_shape = Shape::valid;
    OJson m_answer;                   // what a sealed 200 answer holds
    // Cleared in init. Only POSTs that reach the sealing step are added, so error shapes and GET
    // probes leave it unchanged.
    QList<std::pair<QString, OJson>> m_opened; // each sealed request, opened by the server
    // The exception text from the last run() that returned "raised"; it is cleared at the start of
    // each run.
    QString m_lastError;
    // Counts myDeviceWasRemovedFromTandrel notifications; init resets it, although the
    // subscription lasts for the whole run.
    int m_notices = 0;
    // Passed to subscribe as the subscription's owner object; it lives as long as the fixture.
    QObject m_observer;
    // One slot per concurrent post. A slot stays empty until its post finishes, then holds the
    // status, or -1 when no response came.
    QList<std::optional<int>> m_concurrent;

    // A single answer map with a member for each operation's reader, so every operation succeeds
    // under Shape::valid. Tests overwrite single members of m_answer after init copies this map
    // in.
    OJson genericAnswer() const
    {
        OJson wg;
        // privateKey is null in the answer; the test reads only the interface address back.
        wg["interface"] = OJson::parse(R"({"privateKey":null,"address":"fd00:1:2:3::5/128","listenPort":51820})");
        wg["peers"] = OJson::parse(R"([{"publicKey":"hub","endpoint":"127.0.0.1:51820","allowedIPs":"fd00:1:2:3::/64"}])");
        OJson a;
        a["msg"] = "success";
        a["error"] = 0;
        a["exist"] = true;
        a["pendingID"] = "p1";
        a["status"] = "PROCESSED";
        a["tandrelID"] = "net1";
        a["deviceID"] = "devC";
        a["wgConfig"] = wg;
        // Null here; pendingChecks replaces it with ownCertificate's JSON so the device ID can be
        // read from it.
        a["cert"] = nullptr;
        // m_other's public key. deviceListAndKeys expects exactly this PEM to come back from the
        // key lookup and be cached.
        a["rsaPubKey"] = Utils::rsaPublicKeyToPem(m_other.publicKey).toStdString();
        a["devices"] = OJson::array();
        // Groups come as an array of single-key objects, each mapping a name to a group;
        // eventAndGroupLists varies this list.
        a["groups"] = OJson::parse(R"([{"g1":{"groupID":"g1"}}])");
        a["events"] = OJson::array();
        return a;
    }

    // Error shapes return their canned body before the request is looked at, so those requests are
    // never opened or recorded. A GET gets unsealed JSON. A POST is opened with the server key and
    // checked against the device's public key; a body that fails to open comes back as a 400
    // carrying the exception text.
    std::optional<ScriptedHttpServer::Answer> answer(const ScriptedHttpServer::Request& r)
    {
        switch (m_shape) {
        case Shape::html500:
            return ScriptedHttpServer::Answer{500, "<html><body>Internal error</body></html>", "text/html"};
        case Shape::json500:
            return ScriptedHttpServer::Answer{500, R"({"error":500,"msg":"boom"})"};
        case Shape::json403:
            return ScriptedHttpServer::Answer{403, R"({"error":403,"msg":"refused"})"};
        case Shape::valid:
        case Shape::wrongSigner:
        // With noServer the addresses point at the closed port, so this branch is reached only by
        // requests sent straight to m_server's own URL.
        case Shape::noServer:
            break;
        }
        if (r.method == "GET")
            return ScriptedHttpServer::Answer{200, R"({"error":0,"msg":"success"})"};
        try {
            const auto envelope = EncryptedObject::fromJson(JsonUtil::parseUtf8(r.body));
            // Records the path next to the opened map; tests read the map through
            // m_opened.last().second.
            m_opened.append({QString::fromUtf8(r.path), Utils::openTandrelObject(envelope, m_serverKey, m_device.publicKey)});
        } catch (const std::exception& e) {
            return ScriptedHttpServer::Answer{400, QByteArray(R"({"error":400,"msg":")") + e.what() + "\"}"};
        }
        // With wrongSigner the answer is still encrypted for this device but signed by m_other, so
        // only the signature check can fail. failureOfEachOperation expects "Signature is not
        // valid" wherever that raises.
        const RsaPrivateKey& signer = m_shape == Shape::wrongSigner ? m_other.privateKey : m_serverKey;
        // m_answer is dumped to text, then sealed and sent as a 200.
        return ScriptedHttpServer::Answer{200, bytes(Utils::sealTandrelObject(JsonUtil::dump(m_answer), signer,
                                                                              m_device.publicKey).toJson())};
    }

    // A base address where nothing listens (the port stays reserved for this test).
    QString closedBase() const { return QString("http://127.0.0.1:%1/").arg(m_closedPort.port()); }

    // Sets both addresses the client reads from the environment. The network one is base + "api/",
    // which matches the "api/..." paths in the table.
    void pointAt(const QString& base)
    {
        qputenv("TANDREL_PUBLIC_API_URL", base.toUtf8());
        qputenv("TANDREL_NETWORK_API_URL", (base + "api/").toUtf8());
    }

    // Shape and address change together. noServer only redirects the addresses; m_server keeps
    // running and keeps its recorded requests.
    void useShape(Shape shape)
    {
        m_shape = shape;
        pointAt(shape == Shape::noServer ? closedBase() : m_server->baseUrl());
    }

    // A certificate for devA in net1 with the Owner role and inviter devInviter, signed by m_other
    // rather than the server. Its passwordToUse is kCertPassword RSA-encrypted for this device.
    SignedTandrelObject ownCertificate() const
    {
        OJson c;
        c["deviceID"] = "devA";
        c["tandrelID"] = "net1";
        c["role"] = "Owner";
        c["inviter"] = OJson::parse(R"({"name":"Inviter","userGroupID":"groupI","deviceID":"devInviter"})");
        // Milliseconds since the epoch, stored as a string.
        c["notBeforeMiliUnixtime"] = "1700000000000";
        c["passwordToUse"] = Utils::encryptRSA(kCertPassword, m_device.publicKey).toStdString();
        return Utils::signTandrelObject(JsonUtil::dump(c), m_other.privateKey);
    }

    // Stored by init as the current record, and also passed directly to operations that take a
    // setup response. ownerID "devOwner" is what addUserOrDevice sends when there is no
    // certificate.
    Tandrel currentRecord() const
    {
        TandrelSetupResponse setup;
        setup.deviceID = "devA";
        setup.tandrelID = "net1";
        setup.ownerID = "devOwner";
        setup.cert = ownCertificate();
        return {QString("net1"), QString("devA"), QString("Home"), setup};
    }

    // Each call makes a new curve key pair, but the AES password is fixed, so admissionRequests
    // can decrypt with a second call's password.
    UserGroupModel ownUserGroup() const
    {
        UserGroupModel own;
        own.groupID = "groupA";
        own.groupName = "Alice";
        own.groupAesPassword = "GroupPasswordGroupPasswordGroupP";
        own.groupCurvePublicKey = Utils::generateWireGuardKeyPair().publicKey;
        own.permission = "700";
        own.userGroupCreatorDeviceID = "devA";
        return own;
    }

    // Maps bool results to "true"/"false", and optionals (through the template below) to
    // "value"/"none".
    static QString outcome(bool value) { return value ? "true" : "false"; }
    template <typename T>
    static QString outcome(const std::optional<T>& value)
    {
        return value ? "value" : "none";
    }

    // Dispatches by name to one ApiCaller call with fixed arguments and maps the result. An
    // unknown name throws logic_error, which run() rethrows so a misspelt row fails the test
    // instead of reading as "raised".
    QCoro::Task<QString> runOperation(QString name)
    {
        // The shared client instance used by every call in this method.
        ApiCaller& api = ApiCaller::shared();
        const Tandrel record = currentRecord();
        const TandrelSetupResponse& setup = record.tandrelSetupResponse;
        const QString otherPem = Utils::rsaPublicKeyToPem(m_other.publicKey);
        // Its hash is what sendPendingRequest sends; pendingRegistrationCarriesTheDevicesKeys
        // hashes the same text.
        const QString code = "abcd-EFGH-1234";
        if (name == "sendPendingRequest")
            co_return outcome(co_await api.sendPendingRequest(Utils::hashText(code)));
        if (name == "callCheckPending") {
            PendingResponse pending;
            pending.pendingID = "p1";
            co_return outcome(co_await api.callCheckPending(pending));
        }
        if (name == "deviceExistsInCurrentTandrel")
            co_return outcome(co_await api.deviceExistsInCurrentTandrel());
        if (name == "removeDeviceSelf") {
            // Without other devices cached only the removal goes out; the device-removed
            // events sent before it are covered with the events.
            AppState::deviceList.reset();
            // Uses the record in AppState when one is set, which lets operationsThatSendNothing's
            // certificate-less record take effect; otherwise the freshly built one is used.
            co_return outcome(co_await api.removeDeviceSelf(AppState::userCurrentTandrel().value_or(record)));
        }
        if (name == "_sendFirebaseNotification")
            co_return outcome(co_await api._sendFirebaseNotification("devA", "Title", "Text", {"devB", "devC"},
                                                                     OJson::parse(R"({"action":"open"})")));
        if (name == "getDeviceList")
            co_return outcome(co_await api.getDeviceList(setup));
        if (name == "removeDevice")
            co_return outcome(co_await api.removeDevice("devB", setup));
        if (name == "getDeviceRsaPubKey")
            co_return outcome(co_await api.getDeviceRsaPubKey("devB"));
        if (name == "addDevice")
            co_return outcome(co_await api.addDevice(code, "Laptop", setup));
        if (name == "addUserOrDevice")
            co_return outcome(co_await api.addUserOrDevice(code, "Laptop", setup));
        if (name == "addUserCert")
            co_return outcome(co_await api.addUserCert(code, otherPem, "devC", setup));
        if (name == "getTandrelGroups")
            co_return outcome(co_await api.getTandrelGroups());
        if (name == "getTandrelGroupByID")
            co_return outcome(co_await api.getTandrelGroupByID("g1"));
        if (name == "broadcastTandrelGroup") {
            GroupModel g;
            g.groupID = "groupNew";
            g.groupCurvePublicKey = "pub";
            g.adminCurvePublicKey = "adminPub";
            g.groupContent = "sealed";
            // Adds one member with an ID under "groupA" and a copy with its groupID reset under
            // "nameless". groupRequestsCarryMemberEntries expects only groupA to be sent.
            g.membersMap.insert("groupA", ownUserGroup());
            UserGroupModel nameless = ownUserGroup();
            nameless.groupID.reset();
            g.membersMap.insert("nameless", nameless);
            co_return outcome(co_await api.broadcastTandrelGroup(g, QString("devA")));
        }
        if (name == "addGroupMembers")
            co_return outcome(co_await api.addGroupMembers("g1", {ownUserGroup()}, "groupA"));
        // Not in the operation table; only operationsThatSendNothing uses it, and it expects false
        // with no request.
        if (name == "addGroupMembersEmpty")
            co_return outcome(co_await api.addGroupMembers("g1", {}, "groupA"));
        if (name == "removeGroupMember")
            co_return outcome(co_await api.removeGroupMember("g1", "groupA", "groupB"));
        if (name == "updateTandrelContent")
            co_return outcome(co_await api.updateTandrelContent("content", "g1", "groupA"));
        if (name == "removeGroupFromTandrel")
            co_return outcome(co_await api.removeGroupFromTandrel("g1"));
        // One event serves both calls; the online-only variant goes only to the device endpoint
        // and is not in the table.
        if (name == "addEvent" || name == "addOnlineOnlyEvent") {
            TandrelEvent event;
            event.eventID = "event1";
            event.fromDeviceID = "devA";
            event.toDeviceID = "devB";
            event.type = "notification";
            // depositedEventGoesDirectlyToo opens the sealed payload and expects title "Hi".
            event.payload = EventNotificationModel{"Hi", "There", std::nullopt}.toJson();
            if (name == "addEvent")
                co_return outcome(co_await api.addEvent(otherPem, event, "devB"));
            co_return outcome(co_await api.addOnlineOnlyEvent(otherPem, event, "devB"));
        }
        if (name == "getEventsList")
            co_return outcome(co_await api.getEventsList());
        if (name == "confirmEvent")
            co_return outcome(co_await api.confirmEvent("event1"));
        if (name == "isNetworkServerReachable")
            co_return outcome(co_await api.isNetworkServerReachable());
        // Raised for names with no branch; run() lets it through.
        throw std::logic_error("unknown operation " + name.toStdString());
    }

    // Runs the task to completion. Any std::exception other than logic_error becomes "raised",
    // with its text saved in m_lastError. The logic_error handler must come first, or the general
    // handler would swallow unknown-operation errors.
    QString run(const QString& name)
    {
        m_lastError.clear();
        try {
            return runTask(runOperation(name));
        } catch (const std::logic_error&) {
            throw;
        } catch (const std::exception& e) {
            m_lastError = QString::fromUtf8(e.what());
            return "raised";
        }
    }

    // Started without co_await by concurrentPostsDoNotWaitForEachOther. index must lie inside
    // m_concurrent, which that test sizes before the round starts.
    QCoro::Task<> postAndRecord(int index)
    {
        const auto response = co_await ApiCaller::shared().postRequest(QUrl(m_server->baseUrl() + "concurrent"),
                                                                       EncryptedObject{"p", "q"});
        m_concurrent[index] = response ? response->statusCode : -1;
    }

private slots:
    // Key pairs, the server key and the log handler are set up once for the whole run. The
    // removal-notice subscription also lasts the whole run, which is why init zeroes m_notices.
    void initTestCase()
    {
        m_device = Utils::createRSAKeyPair();
        m_other = Utils::createRSAKeyPair();
        QFile keyFile(Devnet::defaultKeyFile());
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        // Parsed from PEM text read as Latin-1; the QVERIFY above stops the test case if the file
        // cannot be opened.
        m_serverKey = Utils::parseRsaPrivateKeyFromPEM(QString::fromLatin1(keyFile.readAll()));
        g_previousHandler = qInstallMessageHandler(countingHandler);
        NotificationCenter::shared().subscribe(NotificationName::myDeviceWasRemovedFromTandrel, &m_observer,
                                               [this](const std::any&) { ++m_notices; });
    }

    void cleanupTestCase()
    {
        // Restores the handler and clears every address variable that init or useShape set.
        qInstallMessageHandler(g_previousHandler);
        for (const char* name : {"TANDREL_PUBLIC_API_URL", "TANDREL_NETWORK_API_URL", "TANDREL_DEVICE_PORT"})
            qunsetenv(name);
    }

    // Order matters. The store and stored keys come first, then the current record and own user
    // group. The servers must exist before useShape(valid), which reads m_server's base URL, so
    // that call comes last.
    void init()
    {
        m_env = std::make_unique<TestEnv>();
        m_env->openStore();
        storeDeviceRsaKeys(m_device);
        QVERIFY(Utils::saveCurrentTandrel(currentRecord()));
        AppState::myLocalUserGroupModel = ownUserGroup();
        Device b = Device::fromJson(OJson::parse(R"({"deviceID":"devB","ipv6":"::1"})"));
        b.rsaPubKey = Utils::rsaPublicKeyToPem(m_other.publicKey);
        // Caches devB at ::1 with m_other's key, so direct sends to devB reach m_endpoint without
        // asking the server.
        AppState::deviceList = DeviceList{{b}, 0, "success"};

        m_server = std::make_unique<ScriptedHttpServer>([this](const auto& r) { return answer(r); });
        QVERIFY(m_server->listen(QHostAddress::LocalHost));
        // Listens on Any so the cached devices' IPv6 loopback address ::1 reaches it.
        m_endpoint = std::make_unique<ScriptedHttpServer>(
            [](const auto&) { return ScriptedHttpServer::Answer{200, "success", "text/plain"}; });
        QVERIFY(m_endpoint->listen(QHostAddress::Any));
        // Device URLs use this port; addresses() shows that without the variable the port is 4012.
        qputenv("TANDREL_DEVICE_PORT", QByteArray::number(m_endpoint->port()));
        // Starts each test with the direct path off; tests that need it switch it on.
        TandrelNotificationListener::instance().isRunning = false;
        m_answer = genericAnswer();
        m_opened.clear();
        m_notices = 0;
        g_signInReports = 0;
        useShape(Shape::valid);
    }

    void cleanup()
    {
        TandrelNotificationListener::instance().isRunning = false;
        // Restored because stalledServerGivesUp lowers it to 300 ms.
        ApiCaller::transferTimeoutMs = 30'000;
        m_server.reset();
        m_endpoint.reset();
        m_env.reset();
    }

    // --- transport ---------------------------------------------------------------------

    void postRequestOutcomes_data()
    {
        // Each row gives a shape, the status postRequest should return, a log fragment, and the
        // expected count of sign-in reports.
        QTest::addColumn<int>("shape");
        // An HTML 500 yields no response at all because its body is not JSON, while a JSON 500
        // comes back with status 500.
        QTest::addColumn<int>("status"); // 0: no response
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("reports");
        QTest::newRow("200") << int(Shape::valid) << 200 << "" << 0;
        QTest::newRow("no server") << int(Shape::noServer) << 0 << "Error postRequest: Connection refused" << 0;
        QTest::newRow("500 with an HTML page") << int(Shape::html500) << 0 << "Error postRequest: Invalid JSON" << 0;
        QTest::newRow("500 with JSON") << int(Shape::json500) << 500 << "" << 0;
        // Only the 403 triggers a sign-in report.
        QTest::newRow("403 with JSON") << int(Shape::json403) << 403 << "" << 1;
    }
    void postRequestOutcomes()
    {
        QFETCH(int, shape);
        QFETCH(int, status);
        QFETCH(QString, logged);
        QFETCH(int, reports);
        useShape(Shape(shape));
        // A real envelope sealed for the server key, although the error shapes answer without
        // reading it.
        const EncryptedObject body = runTask(Utils::encryptUsingTheServerKeyObject(R"({"k":"v"})"));
        const auto response = runTask(ApiCaller::shared().postRequest(QUrl(ApiCaller::publicApiBaseUrl() + "device/exist"), body));
        QCOMPARE(response ? response->statusCode : 0, status);
        QCOMPARE(g_signInReports, reports);
        const QString log = loggedText();
        if (logged.isEmpty())
            QVERIFY2(!log.contains("Error postRequest"), qPrintable(log));
        else
            QVERIFY2(log.contains(logged), qPrintable(log));
        // The report is counted through the handler, yet this text must not show up in the log
        // that loggedText reads.
        QVERIFY(!log.contains("SignInAgainException"));
        // With a refused connection the server never recorded a request, so there is nothing to
        // inspect.
        if (Shape(shape) == Shape::noServer)
            return;
        // The envelope as the servers read it.
        const auto& sent = m_server->requests().last();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // The envelope has exactly two keys, password then payload, in that order.
        QCOMPARE(keysOf(JsonUtil::parseUtf8(sent.body)), QStringList({"password", "payload"}));
    }

    // getRequest returns a response for 200 and 403 (the 403 also counts a report), but throws
    // TandrelError for an HTML 500 and for a refused connection.
    void getRequestRaisesWhatFails()
    {
        useShape(Shape::valid);
        // networkApiUrl is base + "api/", so the probe arrives with path "/api/".
        const QUrl probe(ApiCaller::shared().networkApiUrl());
        QCOMPARE(runTask(ApiCaller::shared().getRequest(probe)).statusCode, 200);
        QCOMPARE(m_server->requests().last().method, QByteArray("GET"));
        QCOMPARE(m_server->requests().last().path, QByteArray("/api/"));
        useShape(Shape::json403);
        QCOMPARE(runTask(ApiCaller::shared().getRequest(probe)).statusCode, 403);
        QCOMPARE(g_signInReports, 1);
        useShape(Shape::html500);
        QVERIFY_THROWS_EXCEPTION(TandrelError, runTask(ApiCaller::shared().getRequest(probe)));
        useShape(Shape::noServer);
        QVERIFY_THROWS_EXCEPTION(TandrelError, runTask(ApiCaller::shared().getRequest(QUrl(ApiCaller::shared().networkApiUrl()))));
        // The probe turns the same failure into false, with the reason in the log.
        QVERIFY(!runTask(ApiCaller::shared().isNetworkServerReachable()));
        QVERIFY(loggedText().contains("Connection refused"));
    }

    // The script holds every request unanswered. With a 300 ms transfer timeout postRequest must
    // give up with no response, well under the 10 s bound and the default 30 s.
    void stalledServerGivesUp()
    {
        m_server->setScript([](const auto&) { return std::nullopt; });
        ApiCaller::transferTimeoutMs = 300;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!runTask(ApiCaller::shared().postRequest(QUrl(m_server->baseUrl() + "x"), EncryptedObject{"p", "q"})));
        QVERIFY(timer.elapsed() < 10'000);
        QVERIFY(loggedText().contains("Error postRequest: "));
    }

    void concurrentPostsDoNotWaitForEachOther()
    {
        // The server answers nothing until all of them arrived: requests that queued behind
        // each other on shared connections would never all arrive.
        // The second round runs on the clients the first one left behind, and more of them.
        m_server->setScript([](const auto&) { return std::nullopt; });
        // Rounds of 8 and then 12 posts; the second round is larger than the first.
        for (const int count : {8, 12}) {
            // Every slot starts empty; postAndRecord fills them in.
            m_concurrent = QList<std::optional<int>>(count);
            for (int i = 0; i < count; ++i)
                postAndRecord(i);
            // Each post must be held at the server at the same time; posts that queued behind one
            // another would never bring the count up to count.
            QVERIFY(waitUntil([&] { return m_server->heldCount() == count; }, 10'000));
            // Answers all held requests at once with a 200 carrying an empty JSON object.
            m_server->releaseHeld({200, "{}"});
            QVERIFY(waitUntil([&] { return std::all_of(m_concurrent.begin(), m_concurrent.end(), [](auto v) { return v.has_value(); }); }, 10'000));
            for (const auto& status : m_concurrent)
                QCOMPARE(*status, 200);
        }
    }

    // With both variables unset, the network URL comes from AppState::serverAddress in brackets
    // with "/api/", and the public base comes from the build settings with a trailing slash.
    // Setting the variable overrides the network URL. The next init puts all variables back.
    void addresses()
    {
        qunsetenv("TANDREL_NETWORK_API_URL");
        qunsetenv("TANDREL_PUBLIC_API_URL");
        AppState::serverAddress = "fd12:3456:789a:1::1";
        QCOMPARE(ApiCaller::shared().networkApiUrl(), QString("http://[fd12:3456:789a:1::1]/api/"));
        QCOMPARE(ApiCaller::publicApiBaseUrl(), QString::fromUtf8(BuildSettings::publicApiBaseUrl));
        QVERIFY(ApiCaller::publicApiBaseUrl().endsWith('/'));
        qputenv("TANDREL_NETWORK_API_URL", "http://127.0.0.1:1/api/");
        QCOMPARE(ApiCaller::shared().networkApiUrl(), QString("http://127.0.0.1:1/api/"));

        qunsetenv("TANDREL_DEVICE_PORT");
        Device d;
        d.ipv6 = "fe80::1";
        // With TANDREL_DEVICE_PORT unset a device address is the bracketed IPv6 address with port
        // 4012.
        QCOMPARE(TandrelNotificationListener::getBaseUrlForDevice(d), QString("http://[fe80::1]:4012"));
    }

    // --- every operation ---------------------------------------------------------------

    void requestOfEachOperation_data()
    {
        // One row per operation in the table.
        QTest::addColumn<QString>("name");
        for (const auto& op : operations())
            QTest::newRow(op.name) << QString(op.name);
    }
    // Under Shape::valid each operation must send exactly one request to its path. Operations with
    // listed keys must also send those keys in that order inside the sealed map.
    void requestOfEachOperation()
    {
        QFETCH(QString, name);
        const Operation* op = findOperation(name);
        QCOMPARE(run(name), QString(op->onSuccess));
        // Exactly one: removeDeviceSelf meets this only because runOperation empties the device
        // cache first.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().last().path, "/" + QByteArray(op->path));
        // The GET probe sends no body, so nothing was opened.
        if (op->keys.isEmpty())
            return;
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(keysOf(m_opened.last().second), op->keys);
    }

    // Crosses every operation with each of the five failure shapes.
    void failureOfEachOperation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("expected");
        // This order must match the order of Operation::onFailure, because both are read by the
        // same index i.
        const std::array<std::pair<Shape, const char*>, 5> shapes{{{Shape::noServer, "no server"},
                                                                    {Shape::html500, "500 HTML"},
                                                                    {Shape::json500, "500 JSON"},
                                                                    {Shape::json403, "403"},
                                                                    {Shape::wrongSigner, "other signer"}}};
        for (const auto& op : operations()) {
            for (size_t i = 0; i < shapes.size(); ++i)
                QTest::addRow("%s, %s", op.name, shapes[i].second)
                    << QString(op.name) << int(shapes[i].first) << QString(op.onFailure[i]);
        }
    }
    // Besides the expected outcome, no failure shape may post a removal notice, and only the 403
    // may count a sign-in report.
    void failureOfEachOperation()
    {
        QFETCH(QString, name);
        QFETCH(int, shape);
        QFETCH(QString, expected);
        useShape(Shape(shape));
        QCOMPARE(run(name), expected);
        // The signature message is checked only where the table expects an exception under
        // wrongSigner.
        if (expected == "raised" && Shape(shape) == Shape::wrongSigner)
            QCOMPARE(m_lastError, QString("Signature is not valid"));
        QCOMPARE(m_notices, 0);
        QCOMPARE(g_signInReports, Shape(shape) == Shape::json403 ? 1 : 0);
    }

    // Each row removes one piece of state and expects a fixed outcome with no request to either
    // server.
    void operationsThatSendNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("expected");
        // Lookups without a current network give "none".
        for (const char* op : {"getDeviceRsaPubKey", "getTandrelGroups", "getTandrelGroupByID", "getEventsList"})
            QTest::addRow("%s without a network", op) << op << "network" << "none";
        // Writes without a current network give "false".
        for (const char* op : {"broadcastTandrelGroup", "addGroupMembers", "removeGroupMember", "updateTandrelContent",
                               "removeGroupFromTandrel", "addEvent", "addOnlineOnlyEvent", "confirmEvent"})
            QTest::addRow("%s without a network", op) << op << "network" << "false";
        // The existence check without a network gives true, the same as its failure outcome.
        QTest::newRow("deviceExistsInCurrentTandrel without a network")
            << "deviceExistsInCurrentTandrel" << "network" << "true";
        QTest::newRow("getTandrelGroups without own user group") << "getTandrelGroups" << "userGroup" << "none";
        QTest::newRow("removeGroupFromTandrel without own user group") << "removeGroupFromTandrel" << "userGroup" << "false";
        QTest::newRow("addUserCert without a device identifier") << "addUserCert" << "deviceID" << "false";
        QTest::newRow("removeDeviceSelf without certificate") << "removeDeviceSelf" << "cert" << "false";
        // Rows with an empty "missing" remove nothing. An empty member list, or a listener that
        // init left not running, is enough to send nothing.
        QTest::newRow("addGroupMembers with no member") << "addGroupMembersEmpty" << "" << "false";
        QTest::newRow("addOnlineOnlyEvent while the endpoint is not running") << "addOnlineOnlyEvent" << "" << "false";
    }
    void operationsThatSendNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, missing);
        QFETCH(QString, expected);
        // Exactly one of these branches runs per row, based on "missing".
        if (missing == "network") {
            AppState::setUserCurrentTandrel(std::nullopt);
        } else if (missing == "userGroup") {
            AppState::myLocalUserGroupModel.reset();
        } else if (missing == "deviceID") {
            // No own user group can be made without it.
            AppState::myLocalUserGroupModel.reset();
            Tandrel record = currentRecord();
            record.deviceID.reset();
            AppState::setUserCurrentTandrel(record);
        } else if (missing == "cert") {
            Tandrel record = currentRecord();
            record.tandrelSetupResponse.cert.reset();
            AppState::setUserCurrentTandrel(record);
        }
        QCOMPARE(run(name), expected);
        // Neither the API server nor the device endpoint may have seen a request.
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(m_endpoint->requests().size(), 0);
    }

    // --- reading answers ---------------------------------------------------------------

    void deviceExistence_data()
    {
        QTest::addColumn<QString>("exist"); // JSON text; empty: member absent
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("notices");
        // Only false, whether a bool or the string "false", means removed and posts a notice.
        // "true", an absent member and null all count as present.
        QTest::newRow("true") << "true" << true << 0;
        QTest::newRow("\"true\"") << "\"true\"" << true << 0;
        QTest::newRow("false") << "false" << false << 1;
        QTest::newRow("\"false\"") << "\"false\"" << false << 1;
        QTest::newRow("absent") << "" << true << 0;
        QTest::newRow("null") << "null" << true << 0;
    }
    void deviceExistence()
    {
        QFETCH(QString, exist);
        QFETCH(bool, result);
        QFETCH(int, notices);
        m_answer.erase("exist");
        if (!exist.isEmpty())
            m_answer["exist"] = JsonUtil::parse(exist);
        QCOMPARE(run("deviceExistsInCurrentTandrel"), outcome(result));
        // Processes pending events so a notice delivered through the event loop is counted.
        QCoreApplication::processEvents();
        QCOMPARE(m_notices, notices);
        JCOMPARE(m_opened.last().second["tandrelID"], "net1");
        // The request's deviceRSA carries the device ID "devA".
        JCOMPARE(m_opened.last().second["deviceRSA"], "devA");
    }

    // The status comparison is exact, so lowercase "processed" counts as not processed.
    void pendingChecks_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("processed");
        QTest::newRow("PROCESSED") << "PROCESSED" << true;
        QTest::newRow("PENDING") << "PENDING" << false;
        QTest::newRow("processed") << "processed" << false;
    }
    void pendingChecks()
    {
        QFETCH(QString, status);
        QFETCH(bool, processed);
        m_answer["status"] = status.toStdString();
        // A real certificate, so the device ID can be read from the result.
        m_answer["cert"] = ownCertificate().toJson();
        PendingResponse pending;
        pending.pendingID = "p1";
        const auto checked = runTask(ApiCaller::shared().callCheckPending(pending));
        QCOMPARE(bool(checked), processed);
        if (processed) {
            QCOMPARE(checked->wgConfig->interface.address, QString("fd00:1:2:3::5/128"));
            QCOMPARE(Utils::getDeviceIDFromCert(*checked->cert), QString("devA"));
        }
    }

    // The pending request carries this device's RSA public key as PEM, its WireGuard public key
    // from the secure store, and the hash of the code.
    void pendingRegistrationCarriesTheDevicesKeys()
    {
        const QString hash = Utils::hashText("abcd-EFGH-1234");
        QVERIFY(runTask(ApiCaller::shared().sendPendingRequest(hash)));
        const OJson sent = m_opened.last().second;
        JCOMPARE(sent["rsaPubKey"], Utils::rsaPublicKeyToPem(m_device.publicKey).toStdString());
        JCOMPARE(sent["wgPubKey"], Utils::getFromSecureStore(StoreKeys::wgPubKey)->toStdString());
        JCOMPARE(sent["codeHash"], hash.toStdString());
    }

    void depositedEventGoesDirectlyToo_data()
    {
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("deposited");
        // "Success" and "SUCCESS" both count as deposited, so the comparison ignores case; "error"
        // does not.
        QTest::newRow("Success") << "Success" << true;
        QTest::newRow("SUCCESS") << "SUCCESS" << true;
        QTest::newRow("error") << "error" << false;
    }
    void depositedEventGoesDirectlyToo()
    {
        QFETCH(QString, msg);
        QFETCH(bool, deposited);
        // With the listener marked running, a deposited event is also posted to the receiver's
        // endpoint; a rejected one is not.
        TandrelNotificationListener::instance().isRunning = true;
        m_answer["msg"] = msg.toStdString();
        QCOMPARE(run("addEvent"), outcome(deposited));
        QCOMPARE(m_endpoint->requests().size(), deposited ? 1 : 0);
        const OJson map = m_opened.last().second;
        JCOMPARE(map["fromDeviceID"], "devA");
        JCOMPARE(map["toDeviceID"], "devB");
        if (!deposited)
            return;
        // The very map the server got, sealed for the receiver and signed by this device.
        const auto& direct = m_endpoint->requests().last();
        QCOMPARE(direct.path, QByteArray("/event/add"));
        QCOMPARE(direct.body, bytes(map));
        // The payload is base64 of an envelope's JSON. It opens with devB's key, which is
        // m_other's private key, and verifies against this device's public key.
        const auto sealed = EncryptedObject::fromJson(JsonUtil::parse(Utils::base64DecodeString(
            QString::fromStdString(map["payload"].get<std::string>()))));
        const TandrelEvent event = TandrelEvent::fromJson(Utils::openTandrelObject(sealed, m_other.privateKey, m_device.publicKey));
        QCOMPARE(event.eventID, QString("event1"));
        JCOMPARE(event.payload->at("title"), "Hi");
    }

    // An empty events array gives an empty list rather than none, and one entry without eventID
    // makes the whole list none. Group lookup by ID finds an entry whatever name it is listed
    // under.
    void eventAndGroupLists()
    {
        m_answer["events"] = OJson::array();
        auto events = runTask(ApiCaller::shared().getEventsList());
        QVERIFY(events && events->isEmpty());

        m_answer["events"] = OJson::parse(R"([{"eventID":"e2","payload":"p2","fromDeviceID":"devB","toDeviceID":"devA"},
                                             {"eventID":"e1","payload":"p1"}])");
        events = runTask(ApiCaller::shared().getEventsList());
        QCOMPARE(events->size(), 2);
        // The first event must come back with all four members intact.
        JCOMPARE(events->at(0), OJson::parse(R"({"eventID":"e2","fromDeviceID":"devB","toDeviceID":"devA","payload":"p2"})"));
        JCOMPARE(events->at(1)["eventID"], "e1");

        m_answer["events"] = OJson::parse(R"([{"payload":"p"}])");
        QVERIFY(!runTask(ApiCaller::shared().getEventsList()));
        QVERIFY(loggedText().contains("Error getEventsList: "));

        m_answer["groups"] = OJson::array();
        QVERIFY(!runTask(ApiCaller::shared().getTandrelGroupByID("g1")));
        m_answer["groups"] = OJson::parse(R"([{"x":{"groupID":"g1"}},{"y":{"groupID":"g2"}}])");
        // The group listed under "x" is found through its groupID g1.
        QCOMPARE(runTask(ApiCaller::shared().getTandrelGroupByID("g1"))->groupID, std::optional<QString>("g1"));
        QCOMPARE(runTask(ApiCaller::shared().getTandrelGroups())->groups.size(), 2);
    }

    // Only named members reach membersMap, each trimmed to four keys. A "failed" message and a
    // JSON 500 both give false, and the broadcast logs under the name createTandrelGroup.
    void groupRequestsCarryMemberEntries()
    {
        QCOMPARE(run("broadcastTandrelGroup"), QString("true"));
        const OJson sent = m_opened.last().second;
        JCOMPARE(sent["userGroupCreatorDeviceID"], "devA");
        // Members without an ID are left out; each entry has the four keys the server keeps.
        QCOMPARE(keysOf(sent["membersMap"]), QStringList({"groupA"}));
        QCOMPARE(keysOf(sent["membersMap"]["groupA"]),
                 QStringList({"groupID", "userGroupCreatorDeviceID", "groupCurvePublicKey", "groupAesPassword"}));

        m_answer["msg"] = "failed";
        QCOMPARE(run("updateTandrelContent"), QString("false"));
        useShape(Shape::json500);
        QCOMPARE(run("updateTandrelContent"), QString("false"));
        QCOMPARE(run("broadcastTandrelGroup"), QString("false"));
        const QString log = loggedText();
        QVERIFY2(log.contains("Error updateTandrelContent: 500"), qPrintable(log));
        QVERIFY2(log.contains("Error createTandrelGroup: 500"), qPrintable(log));
    }

    void pushNotices()
    {
        // Success needs error to be the integer 0; the string "0" gives false.
        m_answer["error"] = 0;
        QCOMPARE(run("_sendFirebaseNotification"), QString("true"));
        const OJson sent = m_opened.last().second;
        JCOMPARE(sent["devicesID"], OJson::parse(R"(["devB","devC"])"));
        JCOMPARE(sent["extraPayloadData"], OJson::parse(R"({"action":"open"})"));
        QVERIFY(runTask(ApiCaller::shared()._sendFirebaseNotification("devA", "t", "m", {"devB"})));
        // Without extra data the request leaves out extraPayloadData entirely.
        QVERIFY(!m_opened.last().second.contains("extraPayloadData"));

        m_answer["error"] = 1;
        m_answer["msg"] = "boom";
        QCOMPARE(run("_sendFirebaseNotification"), QString("false"));
        // The failure log lists the target IDs and the server's msg.
        QVERIFY(loggedText().contains("Failed to send notification to device([devB, devC]). Error: boom"));
        m_answer["error"] = "0";
        QCOMPARE(run("_sendFirebaseNotification"), QString("false"));
    }

    // addDevice seals "devA|Laptop" under the certificate password. addUserOrDevice sends the
    // inviter as owner and seals the bare nickname under the own user group's password, making a
    // new group with a new password when none is in memory.
    void admissionRequests()
    {
        // Another device of this user: the nickname under this device's certificate password.
        QCOMPARE(run("addDevice"), QString("true"));
        OJson sent = m_opened.last().second;
        QCOMPARE(Utils::decryptText(QString::fromStdString(sent["nickname"].get<std::string>()), kCertPassword),
                 std::optional<QString>("devA|Laptop"));
        JCOMPARE(sent["codeToAdd"], "abcd-EFGH-1234");

        // A new user: admitted on behalf of this device's inviter, the nickname under the
        // own user group's password.
        QCOMPARE(run("addUserOrDevice"), QString("value"));
        sent = m_opened.last().second;
        JCOMPARE(sent["ownerID"], "devInviter");
        QCOMPARE(Utils::decryptText(QString::fromStdString(sent["nickname"].get<std::string>()),
                                    *ownUserGroup().groupAesPassword),
                 std::optional<QString>("Laptop"));
        // Without one in memory, the own user group made on first use seals it.
        const QString previous = *ownUserGroup().groupAesPassword;
        AppState::myLocalUserGroupModel.reset();
        QCOMPARE(run("addUserOrDevice"), QString("value"));
        // The group made on first use has a different password from the fixed one in ownUserGroup.
        const QString made = *GroupUtils::getMyLocalUserGroupModel()->groupAesPassword;
        QVERIFY(made != previous);
        QCOMPARE(Utils::decryptText(QString::fromStdString(m_opened.last().second["nickname"].get<std::string>()), made),
                 std::optional<QString>("Laptop"));

        // Without a certificate: the setup response's owner and the device's own AES password.
        Tandrel record = currentRecord();
        record.tandrelSetupResponse.cert.reset();
        QVERIFY(runTask(ApiCaller::shared().addUserOrDevice("c", "n", record.tandrelSetupResponse)));
        JCOMPARE(m_opened.last().second["ownerID"], "devOwner");
        QVERIFY(runTask(ApiCaller::shared().addDevice("c", "Phone", record.tandrelSetupResponse)));
        QCOMPARE(Utils::decryptText(QString::fromStdString(m_opened.last().second["nickname"].get<std::string>()),
                                    *Utils::getFromSecureStore(StoreKeys::aesUserPassword)),
                 std::optional<QString>("devA|Phone"));

        // The certificate deposit is timed in the log.
        AppState::myLocalUserGroupModel = ownUserGroup();
        QCOMPARE(run("addUserCert"), QString("true"));
        const TandrelCertificate cert = Utils::getTandrelCertificateFromCert(
            SignedTandrelObject::fromJson(m_opened.last().second["cert"]));
        QCOMPARE(cert.deviceID, QString("devC"));
        QCOMPARE(cert.role, TandrelRole::member);
        QCOMPARE(cert.inviter->userGroupID, QString("groupA"));
        const QString log = loggedText();
        QVERIFY(log.contains("addUserCert start time: "));
        // The end-time line must carry a numeric time and a numeric difference.
        QVERIFY(QRegularExpression("addUserCert end time: \\d+ diff = \\d+").match(log).hasMatch());
    }

    // A successful refresh replaces AppState::deviceList; a failed one leaves the cached list as
    // it was. The key lookup asks the server only for a device with no cached key, then caches the
    // answer.
    void deviceListAndKeys()
    {
        m_answer["devices"] = OJson::parse(R"([{"deviceID":"devZ","ipv6":"fd00::9"}])");
        const auto list = runTask(ApiCaller::shared().getDeviceList(currentRecord().tandrelSetupResponse));
        QVERIFY(list);
        QCOMPARE(AppState::deviceList->devices.size(), 1);
        QCOMPARE(AppState::deviceList->devices[0].deviceID, QString("devZ"));
        // A failed refresh keeps the cached list.
        useShape(Shape::json500);
        QVERIFY(!runTask(ApiCaller::shared().getDeviceList(currentRecord().tandrelSetupResponse)));
        QCOMPARE(AppState::deviceList->devices.size(), 1);

        // The key lookup asks the server only for a device whose key it does not hold, and keeps it.
        useShape(Shape::valid);
        const QString otherPem = Utils::rsaPublicKeyToPem(m_other.publicKey);
        QCOMPARE(runTask(Utils::getDeviceRsaPubKey("devZ")), std::optional<QString>(otherPem));
        QCOMPARE(AppState::deviceList->devices[0].rsaPubKey, std::optional<QString>(otherPem));
        m_server->clearRequests();
        QCOMPARE(runTask(Utils::getDeviceRsaPubKey("devZ")), std::optional<QString>(otherPem));
        QCOMPARE(m_server->requests().size(), 0);
        // With no rsaPubKey in the answer, an unknown device gives none.
        m_answer.erase("rsaPubKey");
        QVERIFY(!runTask(Utils::getDeviceRsaPubKey("devUnknown")));
    }

    // --- the direct path to another device ----------------------------------------------

    void directEventSends_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("endpointStatus"); // 0: nothing listens
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("logged");
        // Each row gives a target, whether the listener runs, the endpoint's status (0 tears it
        // down), the expected result and a log fragment.
        QTest::newRow("not running") << "devB" << false << 200 << false
                                     << "sendEventToDevice - Failed to send event to devB - Not running";
        QTest::newRow("cached device answers") << "devB" << true << 200 << true << "";
        // devZ is not cached, so it is found through a device-list refresh that uses m_answer's
        // devices.
        QTest::newRow("device found after a refresh") << "devZ" << true << 200 << true << "";
        QTest::newRow("unknown device") << "devNone" << true << 200 << false
                                        << "sendEventToDevice - Failed to send event to devNone - deviceAddress is null";
        QTest::newRow("endpoint refuses") << "devB" << true << 500 << false << "";
        QTest::newRow("nothing listens") << "devB" << true << 0 << false << "Failed to send event to device devB error = ";
    }
    // Both devices in the refreshed list point at ::1. Resetting m_endpoint leaves nothing
    // listening on the device port it used.
    void directEventSends()
    {
        QFETCH(QString, target);
        QFETCH(bool, running);
        QFETCH(int, endpointStatus);
        QFETCH(bool, result);
        QFETCH(QString, logged);
        TandrelNotificationListener::instance().isRunning = running;
        m_answer["devices"] = OJson::parse(R"([{"deviceID":"devB","ipv6":"::1"},{"deviceID":"devZ","ipv6":"::1"}])");
        if (endpointStatus == 0)
            m_endpoint.reset();
        else
            m_endpoint->setScript([endpointStatus](const auto&) {
                return ScriptedHttpServer::Answer{endpointStatus, "x", "text/plain"};
            });
        const OJson map = OJson::parse(R"({"eventID":"e1","fromDeviceID":"devA","toDeviceID":"devB","payload":"cA=="})");
        QCOMPARE(runTask(TandrelNotificationListener::instance().sendMapEventToDevice(target, map)), result);
        if (m_endpoint) {
            // The endpoint is reached only while the listener runs and the target has an address.
            const bool reached = running && target != "devNone";
            QCOMPARE(m_endpoint->requests().size(), reached ? 1 : 0);
            if (reached)
                QCOMPARE(m_endpoint->requests().last().body, bytes(map));
        }
        if (!logged.isEmpty())
            QVERIFY2(loggedText().contains(logged), qPrintable(loggedText()));
        // When not running, not even a device-list refresh is sent.
        if (!running)
            QCOMPARE(m_server->requests().size(), 0);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestApiTransport)
#include "test_api_transport.moc"
