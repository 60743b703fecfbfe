// ApiCaller: pairing, membership and push notices (public server); devices and admission
// (in-network server).

#include "core/api/api_caller.h"
#include "core/api/api_detail.h"
#include "core/api/device_lookup.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/sealed_object.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/membership/certificates.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"

using namespace ApiDetail;
using JsonUtil::str;
using JsonUtil::text;

namespace {

// A missing certificate goes out as JSON null rather than being left out of the request.
OJson certJson(const std::optional<SignedTandrelObject>& cert) { return cert ? cert->toJson() : OJson(nullptr); }

} // namespace

// --- public API server ------------------------------------------------------------------

QCoro::Task<std::optional<PendingResponse>> ApiCaller::sendPendingRequest(QString codeHash)
{
    // Any std::exception along the way (key generation, no response, a non-200 status, an answer
    // that does not open) is logged and becomes std::nullopt.
    try {
        // A first start may not have made the keys yet; the request must carry them.
        co_await Utils::generateAndSaveUserKeys();
        OJson request;
        request["rsaPubKey"] = text(Utils::getFromSecureStore(StoreKeys::rsaPubKey));
        request["wgPubKey"] = text(Utils::getFromSecureStore(StoreKeys::wgPubKey));
        request["codeHash"] = str(codeHash);
        const auto response = co_await send(publicUrl("device/pending"), request);
        if (!response)
            throw TandrelError("No response");
        if (response->statusCode != 200)
            throw StatusError(response->statusCode);
        // The answer is opened only after a 200, unlike in callCheckPending.
        co_return PendingResponse::fromJson(co_await openAnswer(*response));
    } catch (const std::exception& e) {
        Utils::debugLog("Error sending pending device request: " + errorText(e));
    }
    co_return std::nullopt;
}

// There is no try here: an exception from send or openAnswer reaches the caller. Every status but
// exactly "PROCESSED", compared with letter case, gives std::nullopt.
QCoro::Task<std::optional<PendingResponse>> ApiCaller::callCheckPending(PendingResponse pending)
{
    OJson request;
    request["pendingID"] = str(pending.pendingID);
    const auto response = co_await send(publicUrl("device/pending/check"), request);
    // A missing response is logged and reported like any other "not yet".
    if (!response) {
        Utils::log("Huum, something went wrong, please check the internet connection and try again.");
        co_return std::nullopt;
    }
    // Opened whatever the status: what fails here is the caller's "not yet".
    const OJson answer = co_await openAnswer(*response);
    if (renderText(answer, "status") != QLatin1String("PROCESSED"))
        co_return std::nullopt;
    co_return PendingResponse::fromJson(answer);
}

// Returns false only when both IDs are known and the server answers that the device does not
// exist. With no current network or device ID nothing is asked and true comes back.
QCoro::Task<bool> ApiCaller::deviceExistsInCurrentTandrel()
{
    const auto tandrelID = AppState::currentTandrelID();
    const auto deviceID = AppState::currentDeviceID();
    if (!tandrelID || !deviceID)
        co_return true;
    const std::optional<bool> exists = co_await deviceExistsInTandrel(*tandrelID, *deviceID);
    // Only the server saying so removes the device; no answer keeps it.
    if (exists && !*exists) {
        AppNotifier::shared().notifyMyDeviceWasRemovedFromTandrel(*tandrelID);
        co_return false;
    }
    co_return true;
}

// Three outcomes: true or false from the server, or std::nullopt for no response, a status other
// than 200, a missing or null "exist", or any std::exception thrown.
QCoro::Task<std::optional<bool>> ApiCaller::deviceExistsInTandrel(QString tandrelID, QString deviceID)
{
    try {
        OJson request;
        request["tandrelID"] = str(tandrelID);
        request["deviceRSA"] = str(deviceID);
        const auto response = co_await send(publicUrl("device/exist"), request);
        if (!response || response->statusCode != 200)
            co_return std::nullopt;
        const OJson answer = co_await openAnswer(*response);
        // An answer that says nothing is no answer.
        if (auto exist = answer.find("exist"); exist == answer.end() || exist->is_null())
            throw TandrelError("The answer has no \"exist\"");
        // Compared as rendered text, so both JSON true and the string "true" count as present; any
        // other value counts as absent.
        co_return renderText(answer, "exist") == QLatin1String("true");
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ApiCaller::removeDeviceSelf(Tandrel record)
{
    const TandrelSetupResponse& setup = record.tandrelSetupResponse;
    // Without a network ID or certificate nothing is sent and nothing is notified.
    if (!setup.tandrelID || !setup.cert)
        co_return false;
    try {
        const QString ownDeviceID = setup.deviceID;
        // Before anything else: the other devices learn that this one leaves.
        co_await notifyDeviceRemovedEventToAllTandrelDevices(record, ownDeviceID);
        // Then the groups drop this device, one after the other.
        if (const auto device = Utils::getUserDeviceById(ownDeviceID)) {
            // The group list is read once, and each removal is awaited before the next starts. An
            // exception here stops the loop, skips the server call below and ends in false, after
            // the notice has already gone out.
            for (GroupModel group : GroupUtils::getAllGroups())
                co_await GroupUtils::removeDeviceFromGroup(*device, group);
        }
        OJson request;
        request["tandrelID"] = str(*setup.tandrelID);
        request["deviceID"] = str(ownDeviceID);
        // The own device ID fills both "deviceID" and "deviceRSA".
        request["deviceRSA"] = str(ownDeviceID);
        request["cert"] = certJson(setup.cert);
        const auto response = co_await send(publicUrl("device/remove/self"), request);
        // The notice and the group removals above have taken effect even when this returns false.
        co_return response && response->statusCode == 200;
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_return false;
}

// Returns true only when the opened answer has a numeric "error" equal to 0. A missing field, a
// non-number or any other number is a failure, and the answer's "msg" is logged.
QCoro::Task<bool> ApiCaller::_sendFirebaseNotification(QString senderDeviceID, QString title, QString message,
                                                       QStringList deviceIDs, std::optional<OJson> extraPayloadData)
{
    // Built before the try so both log lines name the targets, e.g. IDs a and b give "[a, b]".
    const QString targets = "[" + deviceIDs.join(", ") + "]";
    try {
        OJson request;
        request["deviceRSA"] = str(senderDeviceID);
        request["title"] = str(title);
        request["message"] = str(message);
        request["devicesID"] = OJson::array();
        // "devicesID" is always present, as an empty array when no IDs are given.
        for (const auto& id : deviceIDs)
            request["devicesID"].push_back(str(id));
        // When absent, "extraPayloadData" is left out of the request, not sent as null.
        if (extraPayloadData)
            request["extraPayloadData"] = *extraPayloadData;
        const auto response = co_await send(publicUrl("device/notification/send"), request);
        if (!response || response->statusCode != 200)
            co_return false;
        const OJson answer = co_await openAnswer(*response);
        const auto error = answer.find("error");
        if (error != answer.end() && error->is_number() && error->get<double>() == 0)
            co_return true;
        Utils::log(QString("Failed to send notification to device(%1). Error: %2").arg(targets, renderText(answer, "msg")));
    } catch (const std::exception& e) {
        Utils::log(QString("Failed to send notification to device(%1). Error: %2").arg(targets, errorText(e)));
    }
    co_return false;
}

// --- in-network API server: devices and admission ---------------------------------------

namespace {

// The device list last read, by the hash of the answer it came in: screens ask for the list
// every few seconds, and a large network's list is long to read and to hold twice.
struct ReadDeviceList {
    // The hash of the opened answer's content, as openAnswerUnlessSeen reports it.
    QByteArray hash;
    // e.g. "<device/list URL>|<network ID>|<device ID>"; a cached list is reused only when all
    // three match.
    QString asked; // the server and the device that asked
    DeviceList list;
};

// One cache for the whole process, shared by every call to getDeviceList and created on the first
// call.
std::optional<ReadDeviceList>& lastDeviceList()
{
    static std::optional<ReadDeviceList> last;
    return last;
}

} // namespace

// Sends the request, reuses the cached list when the answer's hash matches the cached one,
// otherwise parses the answer off the event loop, then refreshes the cache and
// AppState::deviceList. Failures are logged and give std::nullopt.
QCoro::Task<std::optional<DeviceList>> ApiCaller::getDeviceList(TandrelSetupResponse setup)
{
    try {
        OJson request;
        request["ownerID"] = text(setup.ownerID);
        request["tandrelID"] = text(setup.tandrelID);
        request["deviceID"] = str(setup.deviceID);
        request["cert"] = certJson(setup.cert);
        const QString asked = networkUrl("device/list") + u'|' + setup.tandrelID.value_or(QString()) + u'|' + setup.deviceID;
        auto response = co_await send(networkUrl("device/list"), request);
        if (!response)
            throw TandrelError("No response to device/list");
        if (response->statusCode != 200)
            throw StatusError(response->statusCode);
        // The cache is taken out before the await. If opening or reading throws, it stays empty
        // and the next call reads the list in full; a call made during the await also finds it
        // empty and reads in full.
        std::optional<ReadDeviceList> last = std::exchange(lastDeviceList(), std::nullopt);
        // An empty `seen` forces a full read when the cache is missing or belongs to another
        // server, network or device.
        const QByteArray seen = last && last->asked == asked ? last->hash : QByteArray();
        auto answer = co_await ApiDetail::openAnswerUnlessSeen(std::move(response->body), seen, &DeviceList::fromJson);
        // The record is empty only when the hashes matched, which needs a non-empty `seen`, so
        // `last` is present here.
        if (!answer.record) // the same answer as last time: the list read then
            answer.record = std::move(last->list);
        // The old list, or what is left of it after the move, is freed before the new copy is made
        // for the cache.
        last.reset();
        // The cache keeps its own copy, AppState gets another, and the record itself is moved out
        // to the caller.
        lastDeviceList() = ReadDeviceList{answer.hash, asked, *answer.record};
        AppState::deviceList = *answer.record;
        co_return std::move(*answer.record);
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_return std::nullopt;
}

// True only for a 200; the answer body is not opened. `deviceID` is the device removed, and
// "deviceRSA" names the asking device.
QCoro::Task<bool> ApiCaller::removeDevice(QString deviceID, TandrelSetupResponse setup)
{
    try {
        OJson request;
        request["tandrelID"] = text(setup.tandrelID);
        request["deviceID"] = str(deviceID);
        request["deviceRSA"] = str(setup.deviceID);
        request["cert"] = certJson(setup.cert);
        const auto response = co_await send(networkUrl("device/remove"), request);
        co_return response && response->statusCode == 200;
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> ApiCaller::getDeviceRsaPubKey(QString deviceID)
{
    // Keeps only the key, so "no such device" and "no answer" both become std::nullopt here.
    co_return (co_await fetchDeviceRsaPubKey(deviceID)).key;
}

// The flag is true when the server says the key does not exist (404, or a missing or null
// "rsaPubKey"). An empty answer with the flag false means no own device ID, no response or another
// status. There is no try, so an exception from openAnswer reaches the caller.
QCoro::Task<ApiCaller::PubKeyAnswer> ApiCaller::fetchDeviceRsaPubKey(QString deviceID)
{
    const auto ownDeviceID = AppState::currentDeviceID();
    if (!ownDeviceID)
        co_return PubKeyAnswer{};
    OJson request;
    request["deviceRSA"] = str(*ownDeviceID);
    request["deviceID"] = str(deviceID);
    const auto response = co_await send(networkUrl("device/pubkey"), request);
    if (!response)
        co_return PubKeyAnswer{};
    if (response->statusCode == 404)
        co_return PubKeyAnswer{std::nullopt, true};
    if (response->statusCode != 200)
        co_return PubKeyAnswer{};
    const OJson answer = co_await openAnswer(*response);
    auto key = answer.find("rsaPubKey");
    if (key == answer.end() || key->is_null())
        co_return PubKeyAnswer{std::nullopt, true};
    co_return PubKeyAnswer{renderText(answer, "rsaPubKey"), false};
}

QCoro::Task<bool> ApiCaller::addDevice(QString code, QString nickname, TandrelSetupResponse setup)
{
    try {
        // The device ID is sealed together with the nickname, e.g. "dev1|Laptop".
        const QString plain = setup.deviceID + "|" + nickname;
        std::optional<QString> sealedNickname;
        // With a certificate, the password it carries is decrypted with this device's private key
        // and used for sealing; without one, the own AES password seals it.
        if (setup.cert) {
            QString password = co_await Utils::decryptRSAWithMyPvtKey(Utils::getPasswordFromCert(*setup.cert));
            sealedNickname = Utils::encryptText(plain, password);
        } else {
            sealedNickname = Utils::encryptWithMyAESPassword(plain);
        }
        OJson request;
        request["ownerID"] = text(setup.ownerID);
        request["tandrelID"] = text(setup.tandrelID);
        request["codeToAdd"] = str(code);
        request["nickname"] = text(sealedNickname);
        request["deviceID"] = str(setup.deviceID);
        request["cert"] = certJson(setup.cert);
        const auto response = co_await send(networkUrl("device/add"), request);
        // True only for a 200; a sealing failure above is caught below and also gives false.
        co_return response && response->statusCode == 200;
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_return false;
}

QCoro::Task<std::optional<TandrelSetupResponse>> ApiCaller::addUserOrDevice(QString code, QString nickname,
                                                                             TandrelSetupResponse setup)
{
    try {
        // Admitted on behalf of whoever admitted this device, when its certificate says so.
        std::optional<QString> ownerID = setup.ownerID;
        // When the certificate names an inviter, the inviter's device ID replaces the setup's
        // owner ID.
        if (const auto& certificate = setup.tandrelCertificate(); certificate && certificate->inviter)
            ownerID = certificate->inviter->deviceID;
        OJson request;
        request["deviceRSA"] = str(setup.deviceID);
        request["ownerID"] = text(ownerID);
        request["tandrelID"] = text(setup.tandrelID);
        request["codeToAdd"] = str(code);
        // Sealed with the own user group's password, unlike the nickname in addDevice.
        request["nickname"] = text(GroupUtils::encryptWithMyUserGroupAESPassword(nickname));
        const auto response = co_await send(networkUrl("user/device/add"), request);
        if (!response)
            throw TandrelError("No response to user/device/add");
        if (response->statusCode != 200)
            throw StatusError(response->statusCode);
        co_return TandrelSetupResponse::fromJson(co_await openAnswer(*response));
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ApiCaller::addUserCert(QString code, QString newDeviceRsaPubKey, QString newDeviceID,
                                         TandrelSetupResponse setup, TandrelRole role)
{
    const std::optional<UserGroupModel> own = GroupUtils::getMyLocalUserGroupModel();
    // Needs the own user group with a non-empty group ID and a network ID; otherwise false without
    // any request.
    if (!own || !nonEmpty(own->groupID) || !setup.tandrelID)
        co_return false;
    try {
        const SignedTandrelObject cert = co_await Utils::generateUserOrDeviceCertificate(
            own->groupAesPassword, newDeviceID, *setup.tandrelID, *own->groupID, role, newDeviceRsaPubKey);
        OJson request;
        request["deviceID"] = str(setup.deviceID);
        request["codeToAdd"] = str(code);
        request["cert"] = cert.toJson();
        // Start and end times in milliseconds and their difference are logged to time the request.
        const qint64 start = nowMs();
        Utils::log(QString("addUserCert start time: %1").arg(start));
        const auto response = co_await send(networkUrl("user/cert/add"), request);
        const qint64 end = nowMs();
        Utils::log(QString("addUserCert end time: %1 diff = %2").arg(end).arg(end - start));
        // True only for a 200; a failure to make the certificate is caught below and gives false.
        co_return response && response->statusCode == 200;
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_return false;
}
