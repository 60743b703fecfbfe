/*
 * Makes changes to groups and tells their members about them. It creates groups, adds or removes
 * members and devices, renames and deletes groups, and merges the server's group list. A change
 * edits a GroupModel and reseals its content under the group password. It encrypts member and
 * admin entries with encryptedEntries, uploads through ApiCaller, and then sends the group as an
 * event to the devices of each member's user group. refreshAllGroupsFromApi skips the merge when
 * the server's answer matches the one merged last. It then adds users not yet known to this user's
 * own group.
 */
#include "core/groups/group_changes.h"

#include "core/api/api_caller.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/curve.h"
#include "core/crypto/random_code.h"
#include "core/events/event_delivery.h"
#include "core/groups/group_keys.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/membership/device_removal.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"

#include <QDateTime>
#include <QSet>

#include <vector>

namespace GroupUtils {

namespace {

// An empty string is treated like a missing one, so callers compare only against real IDs.
std::optional<QString> nonEmpty(const std::optional<QString>& value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// Gives this user's own group ID from the local user-group record. It gives none when there is no
// record or its ID is empty.
std::optional<QString> myID()
{
    const auto own = getMyLocalUserGroupModel();
    return own ? nonEmpty(own->groupID) : std::nullopt;
}

// The form a map takes outside the content: each entry's permission and name under
// `password`. An entry whose permission cannot be encrypted is left out.
UserGroupMap encryptedEntries(const UserGroupMap& map, const QString& password)
{
    UserGroupMap out;
    for (const auto& [key, entry] : map) {
        const auto permission = Utils::encryptText(entry.permission, password);
        // The entry is dropped rather than kept in the clear, so the output can hold fewer entries
        // than the input.
        if (!permission)
            continue;
        UserGroupModel sealed = entry;
        sealed.permission = *permission;
        // A name that fails to encrypt becomes none while the entry is still kept.
        if (entry.groupName)
            sealed.groupName = Utils::encryptText(*entry.groupName, password);
        out.insert(key, std::move(sealed));
    }
    return out;
}

// Seals `group` into its content; false when the password does not fit the cipher.
bool reseal(GroupModel& group)
{
    if (!group.groupAesPassword)
        return false;
    const auto content = sealGroupContent(group, *group.groupAesPassword);
    if (!content)
        return false;
    // The content is replaced only when sealing worked. On failure the group keeps its earlier
    // content.
    group.groupContent = content;
    return true;
}

} // namespace

// Gives true when every received group was merged. For an unchanged answer it gives the result
// remembered with that answer's hash.
QCoro::Task<bool> refreshAllGroupsFromApi()
{
    bool result = true;
    // An answer that is the one merged last is not even read.
    auto answer = co_await ApiCaller::shared().getTandrelGroupsUnlessSeen(mergedAnswerHash());
    // An answer with a hash but no record means the server's list matches the hash sent. The
    // result stored for it is reused only while that hash is still the remembered one.
    if (answer && !answer->record) {
        if (const auto same = mergedAnswer(answer->hash))
            result = *same;
        else // the list changed while the answer was on its way: its content is needed after all
            answer = co_await ApiCaller::shared().getTandrelGroupsUnlessSeen(QByteArray());
    }
    // The hash is remembered only after the merge and the local re-read, together with whether the
    // merge fully worked. A later identical answer then gives the same result.
    const bool merging = answer && answer->record;
    if (merging)
        result = co_await mergeReceivedGroupsAsync(std::move(answer->record->groups));
    const QList<GroupModel> groups = getAllGroups();
    if (merging)
        rememberMergedAnswer(answer->hash, result);
    // Adding users and the update notice run on every call that finds local groups, even when
    // nothing was merged.
    if (!groups.isEmpty()) {
        co_await checkToAddUsersAsMembersToMyUser(groups);
        AppNotifier::shared().notifyGroupListWasUpdated();
    }
    co_return result;
}

// Collects each user not yet in this user's own group from all given groups and adds them in one
// batch.
QCoro::Task<> checkToAddUsersAsMembersToMyUser(QList<GroupModel> groups)
{
    const auto me = myID();
    if (!me)
        co_return;
    std::optional<GroupModel> mine;
    for (const GroupModel& group : groups) {
        if (group.groupID == me) {
            mine = group;
            break;
        }
    }
    // When this user's own group is not among `groups`, there is nothing to add to.
    if (!mine)
        co_return;

    // Every user goes in with one upload per user, each holding the users added before it.
    QList<UserGroupModel> toAdd;
    QSet<QString> seen;
    // This excludes this user, existing members and users already queued. A user who appears in
    // many groups is then added once.
    const auto isNew = [&](const QString& id) {
        return id != *me && !mine->membersMap.contains(id) && !seen.contains(id);
    };
    for (const GroupModel& group : groups) {
        if (!group.groupID)
            continue;
        // A group without a creator device offers its members as candidates, skipping entries that
        // point at the group itself. A group with one is itself the candidate, built with its
        // creator device.
        if (!group.userGroupCreatorDeviceID) {
            for (const auto& [key, member] : group.membersMap) {
                if (member.groupID && *member.groupID != *group.groupID && isNew(*member.groupID)) {
                    seen.insert(*member.groupID);
                    toAdd.append(member);
                }
            }
        } else if (isNew(*group.groupID)) {
            seen.insert(*group.groupID);
            toAdd.append(UserGroupModel::fromGroupModel(group, QStringLiteral("400"), *group.userGroupCreatorDeviceID));
        }
    }
    if (!toAdd.isEmpty())
        co_await addMembersToGroup(*mine, toAdd);
}

// Builds a new group locally without uploading it: a fresh ID, password and two key pairs, member
// and admin entries, and the sealed content. It gives none when the current device or network is
// unset, when there is no local user record, when sealing fails or when anything throws.
std::optional<GroupModel> createTandrelGroup(const QList<UserGroupModel>& admins, const QList<Device>& devices,
                                             const QString& name, const QList<UserGroupModel>& members)
{
    if (!AppState::currentDeviceID() || !AppState::currentTandrelID())
        return std::nullopt;
    try {
        const auto keys = Utils::generateWireGuardKeyPair();
        const auto adminKeys = Utils::generateWireGuardKeyPair();
        GroupModel group;
        group.groupID = "group" + Utils::generateRandomCode(32);
        group.groupName = name;
        group.groupAesPassword = Utils::generateRandomCode(32);
        group.groupCurvePublicKey = keys.publicKey;
        group.groupCurvePrivateKey = keys.privateKey;
        group.miliUnixtime = QString::number(QDateTime::currentMSecsSinceEpoch());
        group.adminCurvePublicKey = adminKeys.publicKey;

        // Members without a public key or ID are skipped silently, as are those makeMemberEntry
        // refuses.
        for (const UserGroupModel& member : members) {
            if (!member.groupCurvePublicKey || !member.groupID)
                continue;
            if (auto entry = makeMemberEntry(group, member, QStringLiteral("400")))
                group.membersMap.insert(*member.groupID, std::move(*entry));
        }
        // This is checked after the member loop. Without this user's record, all the work so far
        // is discarded.
        const auto own = getMyLocalUserGroupModel();
        if (!own)
            return std::nullopt;
        if (own->groupCurvePublicKey && own->groupID) {
            if (auto entry = makeMemberEntry(group, *own, QStringLiteral("700")))
                group.membersMap.insert(*own->groupID, std::move(*entry));
        }
        if (!devices.isEmpty())
            group.deviceList = devices;

        // The admin secrets wrap the admin entries and are kept nowhere else.
        GroupModel withAdminKeys = group;
        // The copy carries the admin password and private key into makeAdminEntry. `group` itself
        // never gets them, so neither reaches the returned record.
        withAdminKeys.adminAesPassword = Utils::generateRandomCode(32);
        withAdminKeys.adminCurvePrivateKey = adminKeys.privateKey;
        for (const UserGroupModel& admin : admins) {
            if (!admin.adminCurvePublicKey || !admin.groupID)
                continue;
            if (auto entry = makeAdminEntry(withAdminKeys, admin, QStringLiteral("600")))
                group.adminsMap.insert(*admin.groupID, std::move(*entry));
        }
        if (own->adminCurvePublicKey && own->groupID) {
            if (auto entry = makeAdminEntry(withAdminKeys, *own, QStringLiteral("700")))
                group.adminsMap.insert(*own->groupID, std::move(*entry));
        }

        // Sealing happens while the entries are still in the clear. Only then are private keys
        // dropped and entries encrypted: members under the group password, admins under the admin
        // password.
        if (!reseal(group))
            return std::nullopt;
        group.groupCurvePrivateKey.reset();
        group.adminCurvePrivateKey.reset();
        const QString password = *group.groupAesPassword;
        group.membersMap = encryptedEntries(group.membersMap, password);
        group.adminsMap = encryptedEntries(group.adminsMap, *withAdminKeys.adminAesPassword);
        // The returned record holds neither the group password nor a private key. It keeps public
        // keys, the sealed content and encrypted entries.
        group.groupAesPassword.reset();
        return group;
    } catch (const std::exception& e) {
        Utils::log(e);
        return std::nullopt;
    }
}

// Creates, uploads, stores and announces a group, giving none at the first step that fails. When
// the current device is missing after storing, it still gives none, though the group is already
// uploaded and stored.
QCoro::Task<std::optional<GroupModel>> createAndBroadcastTandrelGroup(QList<UserGroupModel> admins,
                                                                      QList<Device> devices, QString name,
                                                                      QList<UserGroupModel> members)
{
    if (!getMyLocalUserGroupModel())
        co_return std::nullopt;
    auto group = createTandrelGroup(admins, devices, name, members);
    if (!group)
        co_return std::nullopt;
    if (!co_await ApiCaller::shared().broadcastTandrelGroup(*group))
        co_return std::nullopt;
    addToAllGroups(*group);
    if (!AppState::currentDeviceID())
        co_return std::nullopt;
    // The sends are started but not awaited, so the group is returned at once.
    sendEventToAllGroupMembers(*group);
    co_return group;
}

// Adds one member to an opened group, which needs its password and private key, then uploads the
// entry and the resealed content. Once the entry is inserted, `group` is changed even if the call
// later gives false. It has also lost its private key and holds encrypted entries.
QCoro::Task<bool> addMemberToGroup(GroupModel& group, UserGroupModel member)
{
    if (!member.groupID || group.membersMap.contains(*member.groupID) || !group.groupID || !group.groupAesPassword
        || !group.groupCurvePrivateKey)
        co_return false;
    try {
        // The entry takes only the member's public fields (entryFor), never admin keys.
        auto entry = makeMemberEntry(group, member, QStringLiteral("400"));
        if (!entry)
            co_return false;
        const QString memberID = *member.groupID;
        group.membersMap.insert(memberID, std::move(*entry));
        if (!reseal(group))
            co_return false;
        group.groupCurvePrivateKey.reset();
        group.membersMap = encryptedEntries(group.membersMap, *group.groupAesPassword);

        const auto me = myID();
        // The entry uploaded is the encrypted one just produced, looked up by the member's ID.
        const UserGroupModel* sent = group.membersMap.get(memberID);
        if (me && sent && group.groupContent) {
            const QString groupID = *group.groupID;
            const QString content = *group.groupContent;
            // The member is added before the content that lists it. If the content upload fails,
            // the member stays added on the server and false is returned.
            if (co_await ApiCaller::shared().addGroupMembers(groupID, {*sent}, *me)
                && co_await ApiCaller::shared().updateTandrelContent(content, groupID, *me)) {
                co_await sendEventToAllGroupMembers(group);
                co_return true;
            }
        }
        Utils::debugLog("addMemberToGroup - the server did not take the member " + memberID);
    } catch (const std::exception& e) {
        Utils::debugLog("addMemberToGroup - error: " + errorText(e));
    }
    co_return false;
}

// Adds members one by one and gives true only if every add worked. A failed member is skipped and
// the others still go. `group` ends as the record of the last add that worked.
QCoro::Task<bool> addMembersToGroup(GroupModel& group, QList<UserGroupModel> members)
{
    // A record stays open only until its first add: each further add starts from the opened
    // record plus the members added so far.
    GroupModel opened = group;
    bool all = true;
    for (const UserGroupModel& member : members) {
        // An add uses up its record's private key and encrypts its entries, so each attempt starts
        // from a fresh copy of `opened`.
        GroupModel attempt = opened;
        if (!co_await addMemberToGroup(attempt, member)) {
            all = false;
            continue;
        }
        // `opened` gains the member's clear entry so the next attempt reseals with it. For
        // example, adding A then B, B's attempt holds both A and B.
        if (auto entry = makeMemberEntry(opened, member, QStringLiteral("400")))
            opened.membersMap.insert(*member.groupID, std::move(*entry));
        group = std::move(attempt);
    }
    co_return all;
}

// Removes a member, reseals and uploads. It needs the group password in `group`. Without this
// user's own group ID it gives false after already changing `group` locally.
QCoro::Task<bool> removeUserGroupFromMembers(GroupModel& group, UserGroupModel member)
{
    if (!group.groupID || !member.groupID)
        co_return false;
    // An absent member counts as success, so repeating a removal does no harm.
    if (!group.membersMap.contains(*member.groupID))
        co_return true;
    try {
        group.membersMap.remove(*member.groupID);
        if (!group.groupAesPassword || !reseal(group))
            co_return false;
        group.membersMap = encryptedEntries(group.membersMap, *group.groupAesPassword);
        if (const auto me = myID()) {
            const QString groupID = *group.groupID;
            // reseal succeeded just above, so the content is set.
            const QString content = *group.groupContent;
            // Only members change a group: a user who leaves uploads the content while still one.
            const bool leaving = member.groupID == me;
            const auto removeMember = [&]() { return ApiCaller::shared().removeGroupMember(groupID, *me, *member.groupID); };
            const auto updateContent = [&]() { return ApiCaller::shared().updateTandrelContent(content, groupID, *me); };
            // The && stops at the first failure, so the second call is not made.
            const bool done = leaving ? (co_await updateContent() && co_await removeMember())
                                      : (co_await removeMember() && co_await updateContent());
            if (done) {
                // The event is started without waiting. It goes to the members left in the map, so
                // the removed member's devices are not told.
                sendEventToAllGroupMembers(group);
                co_return true;
            }
        }
        Utils::debugLog("removeUserGroupFromMembers - the server did not remove " + *member.groupID);
    } catch (const std::exception& e) {
        Utils::debugLog("removeUserGroupFromMembers - error: " + errorText(e));
    }
    co_return false;
}

namespace {

// The device steps shared by adding and removing: change the list, reseal, upload, tell.
template <typename Change>
QCoro::Task<bool> changeDevices(GroupModel& group, Change change, const char* what)
{
    // A group without devices is refused before anything changes.
    if (!group.groupID || group.deviceList.isEmpty())
        co_return false;
    try {
        // Admin secrets are dropped before sealing, so the resealed content is built without them.
        // `group` keeps them dropped afterwards.
        group.adminCurvePrivateKey.reset();
        group.adminAesPassword.reset();
        // The change runs before sealing. If a later step fails, the local list stays changed.
        change(group.deviceList);
        if (!reseal(group))
            co_return false;
        if (const auto me = myID()) {
            if (co_await ApiCaller::shared().updateTandrelContent(*group.groupContent, *group.groupID, *me)) {
                sendEventToAllGroupMembers(group);
                co_return true;
            }
        }
        Utils::debugLog(QString("%1 - the server did not take the content").arg(what));
    } catch (const std::exception& e) {
        Utils::debugLog(QString("%1 - error: %2").arg(what, errorText(e)));
    }
    co_return false;
}

} // namespace

QCoro::Task<bool> addDeviceToGroup(Device device, GroupModel& group)
{
    // The device is appended without checking for an entry with the same ID.
    co_return co_await changeDevices(group, [&](QList<Device>& devices) { devices.append(device); }, "addDeviceToGroup");
}

QCoro::Task<bool> removeDeviceFromGroup(Device device, GroupModel& group)
{
    co_return co_await changeDevices(
        group,
        [&](QList<Device>& devices) {
            // Every entry with that device ID goes. When none is found, the group is still
            // resealed and uploaded.
            devices.removeIf([&](const Device& d) { return d.deviceID == device.deviceID; });
        },
        "removeDeviceFromGroup");
}

QCoro::Task<bool> updateGroupName(GroupModel& group, QString name)
{
    if (!group.groupID)
        co_return false;
    // The name is set before the password check, so `group` carries the new name even when false
    // is returned.
    group.groupName = name;
    if (!group.groupAesPassword)
        co_return false;
    try {
        // Members take the private key from their entry, not from the content.
        group.groupCurvePrivateKey.reset();
        group.adminCurvePrivateKey.reset();
        if (!reseal(group))
            co_return false;
        if (const auto me = myID()) {
            if (co_await ApiCaller::shared().updateTandrelContent(*group.groupContent, *group.groupID, *me)) {
                co_await sendEventToAllGroupMembers(group);
                co_return true;
            }
        }
        Utils::debugLog("updateGroupName - the server did not take the content");
    } catch (const std::exception& e) {
        Utils::debugLog("updateGroupName - error: " + errorText(e));
    }
    co_return false;
}

// Deletes a group on the server. For a group with a creator device, it also removes that user's
// other devices from the network one by one. It gives true only when the server removed the group
// and every such device.
QCoro::Task<bool> removeGroupFromTandrel(GroupModel group)
{
    if (!group.groupID) {
        Utils::debugLog("removeGroupFromTandrel - error: the group has no ID");
        co_return false;
    }
    if (!co_await ApiCaller::shared().removeGroupFromTandrel(*group.groupID))
        co_return false;
    // A group without a creator device needs nothing beyond the server deleting it.
    if (!group.userGroupCreatorDeviceID)
        co_return true;
    const std::optional<QString> ownDeviceID = AppState::currentDeviceID();
    if (!AppState::userCurrentTandrel() || !ownDeviceID)
        co_return false;
    bool allRemoved = true;
    try {
        // A user group stands for a user: deleting it takes the user's devices out of the
        // network, each asked of the server before anyone is told. This device is not among
        // them: it leaves by itself, as its calls end with its removal.
        sendEventToAllGroupMembers(group);
        // Devices go one after another. A refused one is logged and the rest are still tried.
        for (const Device& device : group.deviceList) {
            if (device.deviceID == *ownDeviceID)
                continue;
            if (co_await Utils::removeDeviceFromTandrel(device) != Utils::RemovalOutcome::removed) {
                Utils::log(QStringLiteral("removeGroupFromTandrel - the server kept device %1").arg(device.deviceID));
                allRemoved = false;
            }
        }
    } catch (const std::exception& e) {
        Utils::debugLog("removeGroupFromTandrel - error: " + errorText(e));
        allRemoved = false;
    }
    co_return allRemoved;
}

// Sends the group's JSON as a `type` event to the devices of each local user group whose ID
// matches a member. A group with a creator device also sends a joinGroup event with a placeholder
// payload to its own devices. Nothing is sent without a group ID or a current device.
QCoro::Task<> sendEventToAllGroupMembers(GroupModel group, TandrelEventType type)
{
    const auto sender = AppState::currentDeviceID();
    if (!group.groupID || !sender)
        co_return;
    // Every device at once: an offline one must not hold up the others, nor the change that
    // waits for them.
    std::vector<QCoro::Task<>> sends;
    if (group.userGroupCreatorDeviceID)
        sends.push_back(sendEventToAllUserGroupDevices(group.deviceList, TandrelEventType::joinGroup, *sender,
                                                       OJson{{"nothing", "nothing"}}));
    const OJson payload = group.toJson();
    const QList<GroupModel> userGroups = getAllUserGroupsOnly();
    for (const auto& [key, member] : group.membersMap) {
        if (!member.groupID)
            continue;
        // A member ID that matches several local user groups gets one send for each match.
        for (const GroupModel& userGroup : userGroups) {
            if (userGroup.groupID == member.groupID)
                sends.push_back(sendEventToAllUserGroupDevices(userGroup.deviceList, type, *sender, payload));
        }
    }
    // The tasks are already running. Awaiting them in turn waits for the slowest and does not make
    // them run one by one.
    for (auto& send : sends)
        co_await std::move(send);
}

// Starts one send per device and then waits for all of them. Each send logs its own failure
// instead of throwing, so one device cannot stop the rest.
QCoro::Task<> sendEventToAllUserGroupDevices(QList<Device> devices, TandrelEventType type, QString senderDeviceID,
                                             OJson payload)
{
    std::vector<QCoro::Task<>> sends;
    for (const Device& device : devices)
        sends.push_back(Utils::sendEventToDevice(device, type, senderDeviceID, payload));
    for (auto& send : sends)
        co_await std::move(send);
}

} // namespace GroupUtils
