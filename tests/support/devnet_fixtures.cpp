/*
 * Drives the client's own pairing and group code against the development network the way its
 * screens would, one step per helper, on whichever device is entered. A device calls registerCode,
 * then, after another device admits the code, completePairing, which saves the network record, its
 * certificate and the current network. takeOwnUserGroup then publishes or adopts the user's own
 * group, and addToOwnUserGroup puts another device into it. Failures throw through require, and
 * settleSends waits for the background sends that group changes start, so each step finishes
 * before the caller switches device.
 */
#include "tests/support/devnet_fixtures.h"

#include "core/api/api_caller.h"
#include "core/crypto/sealed_object.h"
#include "core/events/event_delivery.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/crypto/curve.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/records/tandrel_certificate.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QStringList>
#include <QTest>

#include <stdexcept>

namespace DevnetFixtures {

// Throws rather than using QVERIFY, which only returns from the current function and so cannot
// stop a helper that returns a value.
void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

UserGroupModel freshUserGroup(const QString& name, const QString& creator)
{
    // The group key pair and the admin key pair are drawn separately, each with its own random AES
    // password.
    UserGroupModel u;
    u.groupID = "group" + Utils::generateRandomCode(32);
    u.groupName = name;
    u.groupAesPassword = Utils::generateRandomCode(32);
    const auto pair = Utils::generateWireGuardKeyPair();
    u.groupCurvePublicKey = pair.publicKey;
    u.groupCurvePrivateKey = pair.privateKey;
    u.adminAesPassword = Utils::generateRandomCode(32);
    const auto admin = Utils::generateWireGuardKeyPair();
    u.adminCurvePublicKey = admin.publicKey;
    u.adminCurvePrivateKey = admin.privateKey;
    u.permission = "700";
    u.userGroupCreatorDeviceID = creator;
    return u;
}

Registration registerCode()
{
    Registration r;
    // Only the hash of the code goes to the server. The plain code stays in the Registration so
    // that the admitting device can be handed it.
    r.code = Utils::generateSecureRandomString();
    auto pending = runTask(ApiCaller::shared().sendPendingRequest(Utils::hashText(r.code)));
    // Any other status, or no reply, throws, because completePairing needs the pending record kept
    // here.
    require(pending && pending->status == QString("PENDING"), "a new code is pending");
    r.pending = *pending;
    return r;
}

TandrelSetupResponse completePairing(const Registration& registration)
{
    // A single check with no polling: the admitter must already have handled the code, or this
    // throws.
    const auto processed = runTask(ApiCaller::shared().callCheckPending(registration.pending));
    require(processed && processed->wgConfig && processed->tandrelID, "the pairing was not processed");
    TandrelSetupResponse setup;
    // Takes the device ID from the certificate when one came back, otherwise from the reply's
    // deviceID field.
    setup.deviceID = processed->cert ? Utils::getDeviceIDFromCert(*processed->cert) : *processed->deviceID;
    setup.tandrelID = processed->tandrelID;
    WgConfigModel wg = *processed->wgConfig;
    // The reply's WireGuard config gets its private key from the device's secure store, since the
    // key stays on the device.
    wg.interface.privateKey = Utils::getFromSecureStore(StoreKeys::wgPvtKey);
    setup.prefixIpv6 = Utils::networkPrefixOfAddress(wg.interface.address);
    setup.wgConfig = wg;
    setup.cert = processed->cert;
    setup.error = setup.ipv4 = setup.ipv6 = setup.msg = setup.ownerID = QString();
    setup.name = processed->name.value_or(QString());
    // Saved only when the reply carried a certificate. Without one, the network is still kept and
    // made current.
    if (setup.cert)
        require(Utils::saveCertForTandrelID(*setup.cert, *setup.tandrelID), "certificate kept");
    require(Utils::saveTandrelForTandrelID({setup.tandrelID, setup.deviceID, setup.name, setup}, *setup.tandrelID),
            "network kept");
    require(Utils::saveCurrentTandrelWithTandrelSetupResponse(setup), "network current");
    return setup;
}

void takeOwnUserGroup(const QString& fullName, const std::function<void()>& settle)
{
    Utils::saveUserFullName(fullName);
    // Dereferences the current network unchecked, so completePairing must already have run on this
    // device.
    const auto& cert = AppState::userCurrentTandrel()->tandrelSetupResponse.tandrelCertificate();
    // An inviter that handed over its group's password and content means this is another device of
    // that user: it adopts that group and publishes nothing.
    if (cert && cert->inviter && cert->inviter->groupRsaEncryptedPassword && cert->inviter->groupContent) {
        const QString password = runTask(Utils::decryptRSAWithMyPvtKey(*cert->inviter->groupRsaEncryptedPassword));
        require(GroupUtils::replaceMyLocalUserGroupModel(password, *cert->inviter->groupContent), "adopted");
        return;
    }
    const auto pub = GroupUtils::getMyPublicGroupModel();
    require(pub.has_value(), "own user group");
    require(runTask(ApiCaller::shared().broadcastTandrelGroup(GroupModel::fromUserGroupModel(*pub),
                                                              *AppState::userCurrentTandrel()->deviceID)),
            "own user group published");
    // Without an inviter in the certificate, publishing is all that happens.
    if (cert && cert->inviter) {
        const auto inviter = runTask(GroupUtils::getGroupModelByID(cert->inviter->userGroupID));
        require(inviter && inviter->userGroupCreatorDeviceID, "inviter's user group");
        GroupModel own = GroupModel::fromUserGroupModel(*GroupUtils::getMyLocalUserGroupModel());
        require(runTask(GroupUtils::addMemberToGroup(
                    own, UserGroupModel::fromGroupModel(*inviter, "400", *inviter->userGroupCreatorDeviceID))),
                "inviter added");
        // A caller's settle replaces settleSends, for callers that wait for sends their own way.
        settle ? settle() : settleSends();
    }
}

void addToOwnUserGroup(const QString& deviceID)
{
    // Refreshes the list first so that the own user group can be found by ID in
    // AppState::allGroups.
    runTask(GroupUtils::refreshAllGroupsFromApi());
    auto own = findGroup(AppState::allGroups, *GroupUtils::getMyLocalUserGroupModel()->groupID);
    require(own.has_value(), "own user group in the list");
    // Reads the device list from the server so that the device added is the server's record of it.
    const auto list = runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse));
    require(list.has_value(), "device list");
    const auto device = std::find_if(list->devices.begin(), list->devices.end(),
                                     [&](const Device& d) { return d.deviceID == deviceID; });
    require(device != list->devices.end(), "the device in the network");
    require(runTask(GroupUtils::addDeviceToGroup(*device, *own)), "device added to the user group");
    // Waits for the sends the addition starts, before the caller leaves this device.
    settleSends();
}

std::optional<GroupModel> findGroup(const QList<GroupModel>& groups, const QString& groupID)
{
    // Linear search. If IDs repeat, the first match wins.
    for (const GroupModel& g : groups)
        if (g.groupID == groupID)
            return g;
    return std::nullopt;
}

void settleSends()
{
    // Allows up to 30 s for the count of sends under way to reach zero, then waits for the
    // notifications those changes posted.
    require(waitUntil([] { return Utils::eventSendsUnderWay() == 0; }, 30000), "the sends finished");
    waitForEarlierNotifications();
}

} // namespace DevnetFixtures
