/*
 * Serves the development network's two APIs. handlePublic and handleNetwork route by path to
 * member handlers. dispatch decrypts the body with the server key, runs the handler and seals the
 * answer to the RSA key the handler names. Refusals go out unsealed as {"error","msg"}. Handlers
 * identify the calling device by its signature against its stored key, then its network, then
 * change the store inside store transactions. Pairing runs from a pending registration to a device
 * added at once, or reserved and then activated by a certificate. createNetwork makes a pending
 * registration a new network's owner.
 */
#include "devnet/devnet_service.h"

#include "core/common/error.h"
#include "core/crypto/curve.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/crypto/sealed_object.h"
#include "core/records/device.h"
#include "core/records/tandrel_certificate.h"
#include "core/records/tandrel_setup_response.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtDebug>

namespace Devnet {

namespace {

// An answer other than 200, with a small JSON body {"error": status, "msg": text}.
struct ApiError {
    // Used as both the HTTP status and the body's "error" value.
    int status;
    QString msg;
};

using JsonUtil::qstr;
using JsonUtil::str;

// The body every plain success answer carries; handlers add their own fields to the same shape.
OJson success()
{
    OJson j;
    j["error"] = 0;
    j["msg"] = "success";
    return j;
}

// These answers are plain JSON and never sealed. Example: (404, "Unknown group g1") sends status
// 404 with {"error":404,"msg":"Unknown group g1"}.
HttpAnswer errorAnswer(int status, const QString& msg)
{
    OJson j;
    j["error"] = status;
    j["msg"] = str(msg);
    return {status, QByteArray::fromStdString(JsonUtil::dumpUtf8(j))};
}

HttpAnswer plainJson(const OJson& j) { return {200, QByteArray::fromStdString(JsonUtil::dumpUtf8(j))}; }

// A missing key, a non-text value and an empty text are all refused with 400. Example:
// {"deviceID":""} gives "\"deviceID\" is empty".
QString reqStr(const OJson& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        throw ApiError{400, QString("\"%1\" is missing or not a text").arg(key)};
    QString value = qstr(it->get<std::string>());
    if (value.isEmpty())
        throw ApiError{400, QString("\"%1\" is empty").arg(key)};
    return value;
}

// Unlike reqStr, an empty text is accepted, and both an absent key and null give none. Numbers,
// objects and other non-text values are refused.
std::optional<QString> optStr(const OJson& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ApiError{400, QString("\"%1\" is not a text").arg(key)};
    return qstr(it->get<std::string>());
}

// Absent keys become null; a present value is returned whatever its type, so callers check the
// type themselves.
OJson optValue(const OJson& j, const char* key)
{
    auto it = j.find(key);
    return it == j.end() ? OJson(nullptr) : *it;
}

// Member maps become part of every member's group list; an entry the client cannot read
// (no creator device identifier) would make the whole list unreadable, so it is refused here.
OJson membersMapOf(const OJson& j)
{
    // Absent or null means no members: an empty object, so a stored record always has a
    // "membersMap" object.
    auto it = j.find("membersMap");
    if (it == j.end() || it->is_null())
        return OJson::object();
    if (!it->is_object())
        throw ApiError{400, "\"membersMap\" is not an object"};
    // Every entry is checked before any is accepted, so one bad entry refuses the whole map.
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        if (entry.key().empty())
            throw ApiError{400, "\"membersMap\" has an entry without an ID"};
        const OJson& v = entry.value();
        if (!v.is_object() || !v.contains("userGroupCreatorDeviceID") || !v["userGroupCreatorDeviceID"].is_string())
            throw ApiError{400, QString("Member \"%1\" has no \"userGroupCreatorDeviceID\"").arg(qstr(entry.key()))};
    }
    return *it;
}

// Membership is an exact key match. A record whose "membersMap" is not an object has no members.
bool hasMember(const OJson& record, const QString& userGroupID)
{
    auto it = record.find("membersMap");
    return it != record.end() && it->is_object() && it->contains(str(userGroupID));
}

// A record is a user group exactly when its creator device identifier is a text.
bool isUserGroup(const OJson& record)
{
    auto it = record.find("userGroupCreatorDeviceID");
    return it != record.end() && it->is_string();
}

// Role texts are compared with the role text stored on each device.
const QString kOwner = TandrelRoles::toString(TandrelRole::owner);
const QString kGroupManager = TandrelRoles::toString(TandrelRole::groupManager);

bool isManager(const DeviceRow& d) { return d.role == kOwner || d.role == kGroupManager; }

// The prefix plus 24 random characters, as in "device" followed by the code.
QString newID(const char* prefix) { return QString::fromLatin1(prefix) + Utils::generateRandomCode(24); }

qint64 systemNow() { return QDateTime::currentMSecsSinceEpoch(); }

// Leaves state, role, userID and certificate to the caller. deviceAdd makes the device active with
// the admitter's role, while userDeviceAdd leaves it admitting until its certificate arrives.
DeviceRow newDevice(const NetworkRow& net, const PendingRow& p, qint64 host, const std::optional<QString>& nickname,
                    const DeviceRow& admitter, qint64 now)
{
    DeviceRow d;
    d.deviceID = newID("device");
    d.tandrelID = net.tandrelID;
    d.rsaPubKey = p.rsaPubKey;
    d.wgPubKey = p.wgPubKey;
    d.host = host;
    d.nickname = nickname;
    d.admittedBy = admitter.deviceID;
    d.createdMs = now;
    return d;
}

// The stored certificate text is parsed back into its signed form. A device without one, such as
// one added by device/add, gives none.
std::optional<SignedTandrelObject> certOf(const DeviceRow& d)
{
    if (!d.cert)
        return std::nullopt;
    return SignedTandrelObject::fromJson(JsonUtil::parseUtf8(d.cert->toUtf8()));
}

} // namespace

// json is the signed content after decryption. signedObject is kept so a handler can check the
// signature once it knows whose key to use. A set hubNetwork limits every caller to that one
// network.
struct DevnetService::Request {
    OJson json;
    SignedTandrelObject signedObject;
    std::optional<QString> hubNetwork;
};

// dispatch seals answer to recipientPem, so the caller needs its private key to read the answer.
struct DevnetService::Reply {
    OJson answer;
    QString recipientPem; // the caller's RSA public key
};

// A missing key fails here, at construction, before any request can arrive.
DevnetService::DevnetService(DevnetStore& store, RsaPrivateKey serverKey, ServiceSettings settings)
    : m_store(store), m_serverKey(std::move(serverKey)), m_settings(std::move(settings))
{
    if (m_serverKey.isNull())
        throw TandrelError("The server needs its private key");
}

// A now function in the settings replaces the clock for every expiry and timestamp.
qint64 DevnetService::now() const { return m_settings.now ? m_settings.now() : systemNow(); }

void DevnetService::notifyMembership()
{
    if (membershipChanged)
        membershipChanged();
}

// --- dispatch ---------------------------------------------------------------------------

HttpAnswer DevnetService::handlePublic(const QByteArray& method, const QString& path, const QByteArray& body,
                                       bool fromLoopback)
{
    // The hook sees every path, including unknown ones and the inspection endpoint.
    if (requestSeen)
        requestSeen(path);
    // Built once and shared by all instances; the entries are member pointers, applied to this in
    // dispatch.
    static const QHash<QString, Handler> routes = {
        {"device/pending", &DevnetService::devicePending},
        {"device/pending/check", &DevnetService::devicePendingCheck},
        {"device/exist", &DevnetService::deviceExist},
        {"device/remove/self", &DevnetService::deviceRemoveSelf},
        {"device/notification/send", &DevnetService::deviceNotificationSend},
    };
    // Answered without encryption, and only to a peer on this machine.
    if (path == "devnet/notices") {
        // Development inspection: what a push service would have delivered.
        if (!fromLoopback)
            return errorAnswer(403, "Only served to this machine");
        if (method != "GET")
            return errorAnswer(405, "Use GET");
        OJson list = OJson::array();
        for (const auto& n : m_store.notices()) {
            OJson j;
            j["fromDeviceID"] = str(n.fromDeviceID);
            j["tandrelID"] = str(n.tandrelID);
            j["title"] = JsonUtil::text(n.title);
            j["message"] = JsonUtil::text(n.message);
            j["devicesID"] = n.devicesID;
            j["extraPayloadData"] = n.extraPayloadData;
            j["time"] = n.createdMs;
            list.push_back(j);
        }
        OJson j;
        j["notices"] = list;
        return plainJson(j);
    }
    if (path.isEmpty())
        return method == "GET" ? plainJson(success()) : errorAnswer(405, "Use GET");
    // An unknown path gets 404 before the method is checked. A GET of "device/pending" gets 405.
    auto it = routes.find(path);
    if (it == routes.end())
        return errorAnswer(404, "Unknown endpoint " + path);
    if (method != "POST")
        return errorAnswer(405, "Use POST");
    // Public endpoints are never limited to one hub network.
    return dispatch(*it, body, std::nullopt);
}

HttpAnswer DevnetService::handleNetwork(const QByteArray& method, const QString& path, const QByteArray& body,
                                        const std::optional<QString>& hubNetwork)
{
    if (requestSeen)
        requestSeen(path);
    static const QHash<QString, Handler> routes = {
        {"device/list", &DevnetService::deviceList},
        {"device/remove", &DevnetService::deviceRemove},
        {"device/pubkey", &DevnetService::devicePubkey},
        {"device/add", &DevnetService::deviceAdd},
        {"user/device/add", &DevnetService::userDeviceAdd},
        {"user/cert/add", &DevnetService::userCertAdd},
        {"group/list", &DevnetService::groupList},
        {"group/get", &DevnetService::groupGet},
        {"group/add", &DevnetService::groupAdd},
        {"group/member/add", &DevnetService::groupMemberAdd},
        {"group/member/remove", &DevnetService::groupMemberRemove},
        {"group/content/update", &DevnetService::groupContentUpdate},
        {"group/remove", &DevnetService::groupRemove},
        {"event/add", &DevnetService::eventAdd},
        {"event/list", &DevnetService::eventList},
        {"event/confirm", &DevnetService::eventConfirm},
    };
    // The bare base address is the clients' reachability probe.
    if (path.isEmpty())
        return method == "GET" ? plainJson(success()) : errorAnswer(405, "Use GET");
    // Same order as the public API: 404 for an unknown path before 405 for a wrong method.
    auto it = routes.find(path);
    if (it == routes.end())
        return errorAnswer(404, "Unknown endpoint " + path);
    if (method != "POST")
        return errorAnswer(405, "Use POST");
    return dispatch(*it, body, hubNetwork);
}

// Any failure to parse the envelope, decrypt it with the server key or read its signed content
// becomes a 400. The handler's ApiError keeps its own status. Any other exception, including one
// from sealing the answer, becomes a 500 and is logged.
HttpAnswer DevnetService::dispatch(Handler handler, const QByteArray& body, const std::optional<QString>& hubNetwork)
{
    try {
        Request r;
        r.hubNetwork = hubNetwork;
        try {
            auto envelope = EncryptedObject::fromJson(JsonUtil::parseUtf8(body));
            r.signedObject = DevnetCrypto::openEncryptedObject(envelope, m_serverKey);
            r.json = JsonUtil::parse(DevnetCrypto::signedContent(r.signedObject));
        } catch (const std::exception& e) {
            throw ApiError{400, "The request cannot be opened: " + errorText(e)};
        }
        // Handlers look fields up by key, so anything but an object is refused here.
        if (!r.json.is_object())
            throw ApiError{400, "The request is not a JSON object"};
        // Handlers check the signature against the key of the device the request names
        // before they act on anything in it.
        Reply reply = (this->*handler)(r);
        auto recipient = Utils::parseRsaPublicKeyFromPem(reply.recipientPem);
        auto sealed = Utils::sealTandrelObject(JsonUtil::dump(reply.answer), m_serverKey, recipient);
        return plainJson(sealed.toJson());
    } catch (const ApiError& e) {
        return errorAnswer(e.status, e.msg);
    } catch (const std::exception& e) {
        qWarning().noquote() << "devnet: internal error:" << errorText(e);
        return errorAnswer(500, "Internal error: " + errorText(e));
    }
}

// --- shared checks ----------------------------------------------------------------------

DeviceRow DevnetService::caller(const Request& r, const char* idKey, bool allowRemoved)
{
    // The ID is read from the field named by idKey, which differs by endpoint. An admitting device
    // counts as unknown, so a reserved device cannot call until its certificate activates it. The
    // signature is checked before the removed state, so only the key holder learns the device was
    // removed.
    QString id = reqStr(r.json, idKey);
    auto device = m_store.device(id);
    if (!device || device->state == DeviceState::admitting)
        throw ApiError{401, "Unknown device " + id};
    try {
        DevnetCrypto::checkSignature(r.signedObject, Utils::parseRsaPublicKeyFromPem(device->rsaPubKey));
    } catch (const TandrelError& e) {
        throw ApiError{401, e.message()};
    }
    if (device->state == DeviceState::removed && !allowRemoved)
        throw ApiError{403, "The device was removed from its network"};
    return *device;
}

// A device in another network than the served hub network is refused first. With requireTandrelID
// the request's tandrelID must equal the device's own; devicePubkey, userCertAdd and the event
// handlers pass false and skip that check.
NetworkRow DevnetService::callerNetwork(const Request& r, const DeviceRow& device, bool requireTandrelID)
{
    if (r.hubNetwork && *r.hubNetwork != device.tandrelID)
        throw ApiError{403, "This server serves another network"};
    if (requireTandrelID) {
        QString tandrelID = reqStr(r.json, "tandrelID");
        if (tandrelID != device.tandrelID)
            throw ApiError{403, QString("The device does not belong to network %1").arg(tandrelID)};
    }
    auto network = m_store.network(device.tandrelID);
    if (!network)
        throw ApiError{500, "The device's network is missing"};
    return *network;
}

// Looks the code up by its hash. A request is admissible until exactly pendingLifetimeMs after
// creation: with a lifetime of 900000 and creation at 1000000, it holds at 1900000 and fails at
// 1900001. Whether the code was already used is left to the caller.
PendingRow DevnetService::admissiblePending(const QString& code)
{
    auto p = m_store.pendingByCodeHash(Utils::hashText(code));
    if (!p || now() - p->createdMs > m_settings.pendingLifetimeMs)
        throw ApiError{404, "Unknown or expired pairing code"};
    return *p;
}

// The record keeps "error" as text, and the servers send a number, so the serialized value is
// overwritten.
OJson DevnetService::setupResponseFor(const NetworkRow& network, const DeviceRow& device)
{
    TandrelSetupResponse s;
    s.deviceID = device.deviceID;
    s.error = "0";
    s.tandrelID = network.tandrelID;
    s.ipv6 = deviceAddress(network.prefix, device.host);
    s.msg = "success";
    s.ownerID = network.ownerDeviceID;
    s.prefixIpv6 = network.prefix;
    s.rsaPubKey = device.rsaPubKey;
    s.wgConfig = deviceWgConfig(network, device, m_settings.hub);
    s.name = network.name;
    s.cert = certOf(device);
    OJson j = s.toJson();
    j["error"] = 0; // the servers' error value is a number; the record keeps it as text
    return j;
}

// --- public API -------------------------------------------------------------------------

namespace {
// PROCESSED only when the request has a device, that device is active and its network exists. A
// device reserved by user/device/add, or one since removed, reads PENDING.
OJson pendingAnswer(DevnetStore& store, const PendingRow& p, const HubEndpoint& hub)
{
    OJson j;
    j["pendingID"] = str(p.pendingID);
    std::optional<DeviceRow> device;
    if (p.deviceID)
        device = store.device(*p.deviceID);
    std::optional<NetworkRow> network;
    if (device && device->state == DeviceState::active)
        network = store.network(device->tandrelID);
    if (network) {
        j["tandrelID"] = str(network->tandrelID);
        j["deviceID"] = str(device->deviceID);
        j["status"] = "PROCESSED";
        j["wgConfig"] = deviceWgConfig(*network, *device, hub).toJson();
        j["cert"] = device->cert ? JsonUtil::parseUtf8(device->cert->toUtf8()) : OJson(nullptr);
        j["name"] = str(network->name);
    } else {
        j["tandrelID"] = nullptr;
        j["deviceID"] = nullptr;
        j["status"] = "PENDING";
        j["wgConfig"] = nullptr;
        j["cert"] = nullptr;
    }
    j["error"] = 0;
    j["msg"] = "success";
    return j;
}
} // namespace

// Checks run in this order: the key parses (400), it signed the request (401), the WireGuard key
// is valid (400), and the code hash is well formed (400). The answer is sealed to the key being
// registered.
DevnetService::Reply DevnetService::devicePending(const Request& r)
{
    QString rsaPubKey = reqStr(r.json, "rsaPubKey");
    RsaPublicKey key;
    try {
        key = Utils::parseRsaPublicKeyFromPem(rsaPubKey);
    } catch (const TandrelError& e) {
        throw ApiError{400, "\"rsaPubKey\" is not an RSA public key: " + e.message()};
    }
    // Signed with the key it registers: only the holder of the private key can pair with it.
    try {
        DevnetCrypto::checkSignature(r.signedObject, key);
    } catch (const TandrelError& e) {
        throw ApiError{401, e.message()};
    }
    QString wgPubKey = reqStr(r.json, "wgPubKey");
    if (!DevnetCrypto::isWireGuardKey(wgPubKey))
        throw ApiError{400, "\"wgPubKey\" is not a WireGuard public key"};
    QString codeHash = reqStr(r.json, "codeHash");
    // Exactly 64 lowercase hex digits, the length of a SHA-256 digest; upper case is refused.
    static const QRegularExpression hex("^[0-9a-f]{64}$");
    if (!hex.match(codeHash).hasMatch())
        throw ApiError{400, "\"codeHash\" is not a SHA-256 digest in lower-case hex"};

    PendingRow row = m_store.transaction([&] {
        auto existing = m_store.pendingByCodeHash(codeHash);
        // An expired request with the same hash is not matched here, so the code can be registered
        // again as a new request.
        if (existing && now() - existing->createdMs <= m_settings.pendingLifetimeMs) {
            // A repeated registration (its answer was lost) gets the same request back; the same
            // code from another key is refused, so nobody can take over a code they saw.
            if (existing->rsaPubKey == rsaPubKey && existing->wgPubKey == wgPubKey && !existing->deviceID)
                return *existing;
            throw ApiError{409, "This pairing code is already registered"};
        }
        // A new request starts with no device; a later device/add, user/device/add or
        // createNetwork sets it.
        PendingRow p{newID("pending"), codeHash, rsaPubKey, wgPubKey, now(), std::nullopt};
        m_store.insertPending(p);
        return p;
    });
    return {pendingAnswer(m_store, row, m_settings.hub), rsaPubKey};
}

// The check must be signed by the key that registered the request, so only the registrant learns
// its status. Expiry is not checked here.
DevnetService::Reply DevnetService::devicePendingCheck(const Request& r)
{
    QString pendingID = reqStr(r.json, "pendingID");
    auto p = m_store.pending(pendingID);
    if (!p)
        throw ApiError{404, "Unknown pairing request"};
    try {
        DevnetCrypto::checkSignature(r.signedObject, Utils::parseRsaPublicKeyFromPem(p->rsaPubKey));
    } catch (const TandrelError& e) {
        throw ApiError{401, e.message()};
    }
    return {pendingAnswer(m_store, *p, m_settings.hub), p->rsaPubKey};
}

// True only when the device is active and in the named network; a removed device gets false
// instead of an error.
DevnetService::Reply DevnetService::deviceExist(const Request& r)
{
    // A removed device still proves who it is with its key, so it can be told it is gone.
    DeviceRow me = caller(r, "deviceRSA", true);
    QString tandrelID = reqStr(r.json, "tandrelID");
    OJson j;
    j["exist"] = me.state == DeviceState::active && me.tandrelID == tandrelID;
    j["error"] = 0;
    j["msg"] = "success";
    return {j, me.rsaPubKey};
}

// The request's deviceID must be the caller itself, and the owner's device may not leave. Members
// are notified after the removal.
DevnetService::Reply DevnetService::deviceRemoveSelf(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    NetworkRow net = callerNetwork(r, me);
    if (reqStr(r.json, "deviceID") != me.deviceID)
        throw ApiError{403, "A device can only remove itself here"};
    if (net.ownerDeviceID == me.deviceID)
        throw ApiError{403, "The network owner's device cannot leave its network"};
    m_store.removeDevice(me.deviceID);
    notifyMembership();
    return {success(), me.rsaPubKey};
}

// Every target must be an active device in the sender's network. One bad ID refuses the whole
// notice before anything is stored. Stored notices are what "devnet/notices" lists.
DevnetService::Reply DevnetService::deviceNotificationSend(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    NoticeRow n;
    n.fromDeviceID = me.deviceID;
    n.tandrelID = me.tandrelID;
    n.title = optStr(r.json, "title");
    n.message = optStr(r.json, "message");
    auto ids = r.json.find("devicesID");
    if (ids == r.json.end() || !ids->is_array())
        throw ApiError{400, "\"devicesID\" is missing or not a list"};
    for (const auto& id : *ids) {
        if (!id.is_string())
            throw ApiError{400, "\"devicesID\" holds something other than texts"};
        auto target = m_store.device(qstr(id.get<std::string>()));
        if (!target || target->state != DeviceState::active || target->tandrelID != me.tandrelID)
            throw ApiError{403, QString("Device %1 is not in the sender's network").arg(qstr(id.get<std::string>()))};
    }
    n.devicesID = *ids;
    n.extraPayloadData = optValue(r.json, "extraPayloadData");
    if (!n.extraPayloadData.is_null() && !n.extraPayloadData.is_object())
        throw ApiError{400, "\"extraPayloadData\" is not an object"};
    n.createdMs = now();
    m_store.insertNotice(n);
    return {success(), me.rsaPubKey};
}

// --- devices and admission --------------------------------------------------------------

DevnetService::Reply DevnetService::deviceList(const Request& r)
{
    // Lists only active devices of the caller's own network.
    DeviceRow me = caller(r, "deviceID");
    NetworkRow net = callerNetwork(r, me);
    OJson devices = OJson::array();
    for (const auto& d : m_store.activeDevices(net.tandrelID)) {
        Device device;
        device.deviceID = d.deviceID;
        device.ipv6 = deviceAddress(net.prefix, d.host);
        device.nickname = d.nickname;
        device.rsaPubKey = d.rsaPubKey;
        device.wgPubKey = d.wgPubKey;
        device.cert = certOf(d);
        OJson j = device.toJson();
        // Only the eight keys a server sends; the other two are the client's own.
        j.erase("decryptedNickname");
        j.erase("isUser");
        devices.push_back(j);
    }
    OJson j;
    j["devices"] = devices;
    j["error"] = 0;
    j["msg"] = "success";
    return {j, me.rsaPubKey};
}

// The target must be an active device of the caller's network, and the owner's device is never
// removable.
DevnetService::Reply DevnetService::deviceRemove(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    NetworkRow net = callerNetwork(r, me);
    QString targetID = reqStr(r.json, "deviceID");
    auto target = m_store.device(targetID);
    if (!target || target->state != DeviceState::active || target->tandrelID != net.tandrelID)
        throw ApiError{404, "Unknown device " + targetID};
    if (target->deviceID == net.ownerDeviceID)
        throw ApiError{403, "The network owner's device cannot be removed"};
    // Allowed for the target itself, any device of the same user, an owner, or a group manager
    // removing a non-owner. Example: a group manager removing another user's owner-role device is
    // refused with 403.
    bool allowed = target->deviceID == me.deviceID || target->userID == me.userID || me.role == kOwner
        || (me.role == kGroupManager && target->role != kOwner);
    if (!allowed)
        throw ApiError{403, "Only an owner or a group manager removes other users' devices"};
    m_store.removeDevice(target->deviceID);
    notifyMembership();
    return {success(), me.rsaPubKey};
}

DevnetService::Reply DevnetService::devicePubkey(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    NetworkRow net = callerNetwork(r, me, false);
    QString targetID = reqStr(r.json, "deviceID");
    auto target = m_store.device(targetID);
    if (!target || target->state != DeviceState::active || target->tandrelID != net.tandrelID)
        throw ApiError{404, "Unknown device " + targetID};
    OJson j;
    j["rsaPubKey"] = str(target->rsaPubKey);
    j["error"] = 0;
    j["msg"] = "success";
    return {j, me.rsaPubKey};
}

// Adds the pairing device as active at once, under the caller's user and role, and notifies
// members.
DevnetService::Reply DevnetService::deviceAdd(const Request& r)
{
    DeviceRow me = caller(r, "deviceID");
    NetworkRow net = callerNetwork(r, me);
    QString code = reqStr(r.json, "codeToAdd");
    auto nickname = optStr(r.json, "nickname");
    DeviceRow added = m_store.transaction([&] {
        // The code checks come before takeHost, so a refused code asks for no host address.
        PendingRow p = admissiblePending(code);
        if (p.deviceID)
            throw ApiError{409, "This pairing code was already used"};
        if (m_store.keyActiveInNetwork(net.tandrelID, p.rsaPubKey))
            throw ApiError{409, "That device already belongs to this network"};
        // Another device of the caller's own user: it acts with the caller's rights.
        DeviceRow d = newDevice(net, p, m_store.takeHost(net.tandrelID), nickname, me, now());
        d.state = DeviceState::active;
        d.role = me.role;
        d.userID = me.userID;
        m_store.insertDevice(d);
        m_store.setPendingDevice(p.pendingID, d.deviceID);
        return d;
    });
    notifyMembership();
    return {setupResponseFor(net, added), me.rsaPubKey};
}

// Reserves the device in the admitting state without notifying members, because an admitting
// device is not yet a member.
DevnetService::Reply DevnetService::userDeviceAdd(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    NetworkRow net = callerNetwork(r, me);
    QString code = reqStr(r.json, "codeToAdd");
    auto nickname = optStr(r.json, "nickname");
    // The device is reserved here and joins with its certificate ("user/cert/add"); the
    // certificate's role decides what rights it gets.
    DeviceRow reserved = m_store.transaction([&] {
        PendingRow p = admissiblePending(code);
        // A retry by the same admitter gets the same reserved device back; any other use of the
        // code is a 409.
        if (p.deviceID) {
            auto d = m_store.device(*p.deviceID);
            if (d && d->state == DeviceState::admitting && d->admittedBy == me.deviceID)
                return *d;
            throw ApiError{409, "This pairing code was already used"};
        }
        if (m_store.keyActiveInNetwork(net.tandrelID, p.rsaPubKey))
            throw ApiError{409, "That device already belongs to this network"};
        DeviceRow d = newDevice(net, p, m_store.takeHost(net.tandrelID), nickname, me, now());
        d.state = DeviceState::admitting;
        m_store.insertDevice(d);
        m_store.setPendingDevice(p.pendingID, d.deviceID);
        return d;
    });
    return {setupResponseFor(net, reserved), me.rsaPubKey};
}

// The certificate must parse and must be signed by the caller's own key; both failures are 400.
// Then, inside the transaction, the reservation must exist and belong to the caller.
DevnetService::Reply DevnetService::userCertAdd(const Request& r)
{
    DeviceRow me = caller(r, "deviceID");
    NetworkRow net = callerNetwork(r, me, false);
    QString code = reqStr(r.json, "codeToAdd");
    SignedTandrelObject cert;
    TandrelCertificate certificate;
    try {
        cert = SignedTandrelObject::fromJson(optValue(r.json, "cert"));
        certificate = Utils::getTandrelCertificateFromCert(cert);
    } catch (const TandrelError& e) {
        throw ApiError{400, "\"cert\" is not a certificate: " + e.message()};
    }
    try {
        DevnetCrypto::checkSignature(cert, Utils::parseRsaPublicKeyFromPem(me.rsaPubKey));
    } catch (const TandrelError& e) {
        throw ApiError{400, "The certificate is not signed by the admitting device: " + e.message()};
    }
    QString certText = JsonUtil::dump(cert.toJson());
    bool activated = m_store.transaction([&] {
        PendingRow p = admissiblePending(code);
        if (!p.deviceID)
            throw ApiError{409, "Admit the device with \"user/device/add\" first"};
        auto d = m_store.device(*p.deviceID);
        if (!d || d->admittedBy != me.deviceID)
            throw ApiError{403, "Another device admits this pairing code"};
        // Resending the certificate that activated the device succeeds without change or
        // notification.
        if (d->state == DeviceState::active && d->cert == certText)
            return false; // the same certificate again
        if (d->state != DeviceState::admitting)
            throw ApiError{409, "The device was already admitted"};
        if (certificate.deviceID != d->deviceID || certificate.tandrelID != net.tandrelID)
            throw ApiError{400, QString("The certificate names device %1 in network %2, not %3 in %4")
                                    .arg(certificate.deviceID, certificate.tandrelID, d->deviceID, net.tandrelID)};
        QString role = TandrelRoles::toString(certificate.role);
        // An ordinary new user's ID is the new device's own ID.
        QString userID = d->deviceID;
        if (certificate.role == TandrelRole::owner) {
            // The owner role marks another device of the admitting user, with that user's rights.
            role = me.role;
            userID = me.userID;
        } else if (!(me.role == kOwner || (me.role == kGroupManager && certificate.role != TandrelRole::groupManager))) {
            throw ApiError{403, QString("A device with the role %1 cannot admit a new user as %2")
                                    .arg(me.role, TandrelRoles::toString(certificate.role))};
        }
        m_store.activateDevice(d->deviceID, certText, role, userID);
        return true;
    });
    if (activated)
        notifyMembership();
    return {success(), me.rsaPubKey};
}

// --- groups -----------------------------------------------------------------------------

GroupRow DevnetService::existingGroup(const NetworkRow& network, const QString& groupID)
{
    // An unknown group is a 404.
    auto g = m_store.group(network.tandrelID, groupID);
    if (!g)
        throw ApiError{404, "Unknown group " + groupID};
    return *g;
}

// A published user group must be a user group created by the caller's user; an unpublished ID
// passes unchecked.
void DevnetService::checkActingUserGroup(const NetworkRow& network, const DeviceRow& device, const QString& userGroupID)
{
    // Not yet published is fine (a device lists groups before it publishes its own).
    auto g = m_store.group(network.tandrelID, userGroupID);
    if (!g)
        return;
    if (!isUserGroup(g->record))
        throw ApiError{403, userGroupID + " is not a user group"};
    if (g->creatorUserID != device.userID)
        throw ApiError{403, "The user group " + userGroupID + " belongs to another user"};
}

// Builds a device-to-user map of the network's active devices. The answer is true when a device of
// one user was admitted by a device of the other, in either direction. Admitters are looked up
// among active devices only.
bool DevnetService::usersMet(const NetworkRow& network, const QString& userA, const QString& userB)
{
    QHash<QString, QString> userOf;
    const QList<DeviceRow> devices = m_store.activeDevices(network.tandrelID);
    for (const DeviceRow& d : devices)
        userOf.insert(d.deviceID, d.userID);
    for (const DeviceRow& d : devices) {
        if (!d.admittedBy)
            continue;
        const QString admitter = userOf.value(*d.admittedBy);
        if ((d.userID == userA && admitter == userB) || (d.userID == userB && admitter == userA))
            return true;
    }
    return false;
}

// A user is in a group when its user created it, when the group is a user group of someone it met
// through admission, or when a user group created by its user is listed in the group's members.
bool DevnetService::userIsInGroup(const NetworkRow& network, const GroupRow& group, const DeviceRow& device)
{
    if (group.creatorUserID == device.userID)
        return true;
    // A user group is also read by the user who admitted its user and by the users its user
    // admitted: each makes the other a member of its own (the inviter check of a new user).
    if (isUserGroup(group.record) && usersMet(network, group.creatorUserID, device.userID))
        return true;
    const auto members = group.record.find("membersMap");
    if (members == group.record.end() || !members->is_object())
        return false;
    for (auto it = members->begin(); it != members->end(); ++it) {
        const auto userGroup = m_store.group(network.tandrelID, qstr(it.key()));
        if (userGroup && isUserGroup(userGroup->record) && userGroup->creatorUserID == device.userID)
            return true;
    }
    return false;
}

// One staged departure per group and member, as in "g1|ug7".
QString DevnetService::departureKey(const GroupRow& group, const QString& userGroupID)
{
    return group.groupID + "|" + userGroupID;
}

// Unlike groupRemove, owners and group managers get no rights over a user group here.
bool DevnetService::managesGroup(const GroupRow& group, const DeviceRow& device)
{
    // A user group is its user's alone; an ordinary group is managed by the user who made it
    // and by the network's owners and group managers.
    return group.creatorUserID == device.userID || (!isUserGroup(group.record) && isManager(device));
}

// The acting user group must be a member, be the group itself, or the caller's user must have
// created the group. Only then are management rights checked.
void DevnetService::checkGroupManager(const GroupRow& group, const DeviceRow& device, const QString& userGroupID)
{
    if (!hasMember(group.record, userGroupID) && group.groupID != userGroupID && group.creatorUserID != device.userID)
        throw ApiError{403, "The user group " + userGroupID + " is not a member of " + group.groupID};
    if (!managesGroup(group, device))
        throw ApiError{403, "Only the managers of " + group.groupID + " change it"};
}

namespace {
// Each entry is a one-key object mapping the group ID to its record.
OJson groupsAnswer(const QList<GroupRow>& groups)
{
    OJson list = OJson::array();
    for (const auto& g : groups) {
        OJson entry;
        entry[str(g.groupID)] = g.record;
        list.push_back(entry);
    }
    OJson j;
    j["groups"] = list;
    j["error"] = 0;
    j["msg"] = "success";
    return j;
}
} // namespace

// Returns the acting user group's own record and every group that lists it as a member.
DevnetService::Reply DevnetService::groupList(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    NetworkRow net = callerNetwork(r, me);
    QString userGroupID = reqStr(r.json, "userGroupRSA");
    checkActingUserGroup(net, me, userGroupID);
    QList<GroupRow> mine;
    for (const auto& g : m_store.groups(net.tandrelID)) {
        if (g.groupID == userGroupID || hasMember(g.record, userGroupID))
            mine.append(g);
    }
    return {groupsAnswer(mine), me.rsaPubKey};
}

// A group the caller is not in gives an empty list, not a 404.
DevnetService::Reply DevnetService::groupGet(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    NetworkRow net = callerNetwork(r, me);
    QList<GroupRow> found;
    // A group the caller's user is not in reads as one that does not exist.
    if (auto g = m_store.group(net.tandrelID, reqStr(r.json, "groupID")); g && userIsInGroup(net, *g, me))
        found.append(*g);
    return {groupsAnswer(found), me.rsaPubKey};
}

// The record is rebuilt from the known fields only, so other request fields are not stored. A user
// may publish an ID again to overwrite its own group; the same ID from another user is a 409.
DevnetService::Reply DevnetService::groupAdd(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    NetworkRow net = callerNetwork(r, me);
    QString groupID = reqStr(r.json, "groupID");
    auto creator = optStr(r.json, "userGroupCreatorDeviceID");
    if (creator && *creator != me.deviceID)
        throw ApiError{403, "A user group is published by the device that created it"};
    OJson record;
    record["groupID"] = str(groupID);
    record["userGroupCreatorDeviceID"] = JsonUtil::text(creator);
    record["groupCurvePublicKey"] = JsonUtil::text(optStr(r.json, "groupCurvePublicKey"));
    record["adminCurvePublicKey"] = JsonUtil::text(optStr(r.json, "adminCurvePublicKey"));
    record["membersMap"] = membersMapOf(r.json);
    record["groupContent"] = JsonUtil::text(optStr(r.json, "groupContent"));
    m_store.transaction([&] {
        auto existing = m_store.group(net.tandrelID, groupID);
        if (existing && existing->creatorUserID != me.userID)
            throw ApiError{409, "A group with this ID exists"};
        m_store.putGroup(net.tandrelID, {groupID, record, me.userID});
    });
    return {success(), me.rsaPubKey};
}

// With asMember given, a member that does not manage the group takes the member path, and the
// group is written only when asMember returns true. Every other caller must pass checkGroupManager
// before the change applies.
DevnetService::Reply DevnetService::changeGroupAsManager(const Request& r, const ChangeReader& readChange,
                                                         const MemberChange& asMember)
{
    DeviceRow me = caller(r, "deviceRSA");
    NetworkRow net = callerNetwork(r, me);
    QString groupID = reqStr(r.json, "groupID");
    QString acting = reqStr(r.json, "userGroupRSA");
    // The operation's own fields are read after the shared ones, so a request wrong in both
    // ways is refused for the shared ones first.
    const auto change = readChange();
    // The group is fetched inside the transaction, so the check and the write see the same record.
    checkActingUserGroup(net, me, acting);
    m_store.transaction([&] {
        GroupRow g = existingGroup(net, groupID);
        if (asMember && hasMember(g.record, acting) && !managesGroup(g, me)) {
            if (asMember(g, acting))
                m_store.putGroup(net.tandrelID, g);
            return;
        }
        checkGroupManager(g, me, acting);
        change(g);
        m_store.putGroup(net.tandrelID, g);
    });
    return {success(), me.rsaPubKey};
}

// Merges the given members into the map; an entry with an existing key replaces the old one. With
// no member path, a non-manager is refused by checkGroupManager.
DevnetService::Reply DevnetService::groupMemberAdd(const Request& r)
{
    return changeGroupAsManager(r, [&r]() -> GroupChange {
        OJson added = membersMapOf(r.json);
        return [added](GroupRow& g) {
            OJson& members = g.record["membersMap"];
            if (!members.is_object())
                members = OJson::object();
            for (auto it = added.begin(); it != added.end(); ++it)
                members[it.key()] = it.value();
        };
    });
}

DevnetService::Reply DevnetService::groupMemberRemove(const Request& r)
{
    auto removeMember = [](GroupRow& g, const QString& removed) {
        if (g.record["membersMap"].is_object())
            g.record["membersMap"].erase(str(removed));
    };
    return changeGroupAsManager(
        r,
        [&r, removeMember]() -> GroupChange {
            QString removed = reqStr(r.json, "userGroupID");
            return [removed, removeMember](GroupRow& g) { removeMember(g, removed); };
        },
        // A member may leave a group it does not manage, with the content it left behind.
        [this, &r, removeMember](GroupRow& g, const QString& acting) {
            // A non-managing member may remove only itself.
            if (reqStr(r.json, "userGroupID") != acting)
                throw ApiError{403, "Only the managers of " + g.groupID + " remove others from it"};
            const QString key = departureKey(g, acting);
            // Staged content is taken out whether or not it applies. It applies only while
            // unexpired and only if the group's content still equals what it replaced.
            if (m_departureContent.contains(key)) {
                const DepartureContent staged = m_departureContent.take(key);
                if (staged.expiresMs > now() && optStr(g.record, "groupContent").value_or(QString()) == staged.replaces)
                    g.record["groupContent"] = str(staged.content);
            }
            removeMember(g, acting);
            return true;
        });
}

// A manager sets the content at once; a non-managing member's content is only staged.
DevnetService::Reply DevnetService::groupContentUpdate(const Request& r)
{
    return changeGroupAsManager(
        r,
        [&r]() -> GroupChange {
            QString content = reqStr(r.json, "groupContent");
            return [content](GroupRow& g) { g.record["groupContent"] = str(content); };
        },
        // A member that does not manage the group changes its content only by leaving it: what
        // it sends is kept aside and takes effect with its departure, if nothing changed meanwhile.
        [this, &r](GroupRow& g, const QString& acting) {
            // A later staging by the same member replaces the earlier one. Returning false leaves
            // the stored group unchanged.
            m_departureContent.insert(departureKey(g, acting),
                                      DepartureContent{reqStr(r.json, "groupContent"),
                                                       optStr(g.record, "groupContent").value_or(QString()),
                                                       now() + kDepartureContentMs});
            return false;
        });
}

// An owner, a group manager or the creating user may remove any group, user groups included,
// without the membership check that changes need.
DevnetService::Reply DevnetService::groupRemove(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    NetworkRow net = callerNetwork(r, me);
    QString groupID = reqStr(r.json, "groupID");
    checkActingUserGroup(net, me, reqStr(r.json, "userGroupRSA"));
    m_store.transaction([&] {
        GroupRow g = existingGroup(net, groupID);
        if (!isManager(me) && g.creatorUserID != me.userID)
            throw ApiError{403, "Only an owner, a group manager or its creator removes a group"};
        m_store.deleteGroup(net.tandrelID, groupID);
    });
    return {success(), me.rsaPubKey};
}

// --- events -----------------------------------------------------------------------------

DevnetService::Reply DevnetService::eventAdd(const Request& r)
{
    // The sender is the device whose key signed the request.
    DeviceRow me = caller(r, "fromDeviceID");
    // The receiver must be an active device of the sender's network.
    NetworkRow net = callerNetwork(r, me, false);
    EventRow e{reqStr(r.json, "eventID"), me.deviceID, reqStr(r.json, "toDeviceID"), reqStr(r.json, "payload")};
    auto receiver = m_store.device(e.toDeviceID);
    if (!receiver || receiver->state != DeviceState::active || receiver->tandrelID != net.tandrelID)
        throw ApiError{403, "The receiver is not in the sender's network"};
    // A false result from the store means the event ID is taken, which is refused with 409.
    if (!m_store.putEvent(net.tandrelID, e))
        throw ApiError{409, "Another device's event is queued under the ID " + e.eventID};
    return {success(), me.rsaPubKey};
}

DevnetService::Reply DevnetService::eventList(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    callerNetwork(r, me, false);
    OJson events = OJson::array();
    // Only events addressed to the caller are listed.
    for (const auto& e : m_store.eventsFor(me.deviceID)) {
        OJson j;
        j["eventID"] = str(e.eventID);
        j["fromDeviceID"] = str(e.fromDeviceID);
        j["toDeviceID"] = str(e.toDeviceID);
        j["payload"] = str(e.payload);
        events.push_back(j);
    }
    OJson j;
    j["events"] = events;
    j["error"] = 0;
    j["msg"] = "success";
    return {j, me.rsaPubKey};
}

DevnetService::Reply DevnetService::eventConfirm(const Request& r)
{
    DeviceRow me = caller(r, "deviceRSA");
    callerNetwork(r, me, false);
    // Confirming an event that is already gone succeeds: the direct copy and the queued copy
    // may both be confirmed.
    m_store.deleteEvent(me.deviceID, reqStr(r.json, "eventID"));
    return {success(), me.rsaPubKey};
}

// --- creating a network -----------------------------------------------------------------

CreatedNetwork createNetwork(DevnetStore& store, const QString& name, const QString& code,
                             const ServiceSettings& settings)
{
    // The name is trimmed first, so a blank name is refused. The code goes through the same hash,
    // expiry and unused checks as device admission, with messages for a person.
    QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty())
        throw TandrelError("The network needs a name (--name)");
    QString pairingCode = normalizePairingCode(code);
    qint64 now = settings.now ? settings.now() : systemNow();
    return store.transaction([&] {
        auto p = store.pendingByCodeHash(Utils::hashText(pairingCode));
        if (!p)
            throw TandrelError(QString("No device shows the pairing code %1: start the application against this "
                                       "development network and copy the code from its pairing screen")
                                   .arg(pairingCode));
        if (now - p->createdMs > settings.pendingLifetimeMs)
            throw TandrelError(QString("The pairing code %1 has expired; use the code the device shows now")
                                   .arg(pairingCode));
        if (p->deviceID)
            throw TandrelError(QString("The pairing code %1 was already used").arg(pairingCode));

        CreatedNetwork created;
        NetworkRow& n = created.network;
        n.tandrelID = Utils::generateRandomCode(12);
        n.name = trimmedName;
        // Random prefixes are drawn until one is not used by another network.
        do {
            n.prefix = randomUlaPrefix();
        } while (store.prefixTaken(n.prefix));
        auto hubKeys = Utils::generateWireGuardKeyPair();
        n.hubPrivateKey = hubKeys.privateKey;
        n.hubPublicKey = hubKeys.publicKey;
        n.hubIndex = store.nextHubIndex();
        n.createdMs = now;
        store.insertNetwork(n);

        DeviceRow& d = created.owner;
        d.deviceID = newID("device");
        d.tandrelID = n.tandrelID;
        d.state = DeviceState::active;
        d.rsaPubKey = p->rsaPubKey;
        d.wgPubKey = p->wgPubKey;
        d.host = store.takeHost(n.tandrelID);
        d.role = kOwner;
        // The owner is its own user, and marking the pending request with the device makes the
        // client's next check read PROCESSED.
        d.userID = d.deviceID;
        d.createdMs = now;
        store.insertDevice(d);
        store.setNetworkOwner(n.tandrelID, d.deviceID);
        n.ownerDeviceID = d.deviceID;
        store.setPendingDevice(p->pendingID, d.deviceID);
        return created;
    });
}

} // namespace Devnet
