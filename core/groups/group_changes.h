#pragma once

#include "core/common/json.h"
#include "core/groups/group_model.h"
#include "core/records/device.h"
#include "core/records/tandrel_event.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcorotask.h>

// Changes to groups, published to the in-network server and told to the members' devices with
// events, and the merge of the server's list into the local one. The change operations reseal
// the record they are given and leave it changed in place (new content, keys cleared, member
// permissions and names encrypted); the stored list changes only at the next refresh. A record
// passed by reference must outlive the call: await it.
namespace GroupUtils {

// Drops groups the server no longer lists and adds or updates the others, then reopens the
// list and posts "groupListWasUpdatedNotification" when it is not empty. True when every
// received group was added or updated (or no answer came).
QCoro::Task<bool> refreshAllGroupsFromApi();
// Makes every user who shares an ordinary group with me, and every user group of the list, a
// member of my own user group on the server.
QCoro::Task<> checkToAddUsersAsMembersToMyUser(QList<GroupModel> groups);

// A new sealed group with me as "700" member (and admin, when my user group has admin keys);
// none without a current network, device identifier or own user group.
std::optional<GroupModel> createTandrelGroup(const QList<UserGroupModel>& admins, const QList<Device>& devices,
                                             const QString& name, const QList<UserGroupModel>& members);
// The same, published, kept in the list and told to the members; none when publishing failed.
QCoro::Task<std::optional<GroupModel>> createAndBroadcastTandrelGroup(QList<UserGroupModel> admins,
                                                                      QList<Device> devices, QString name,
                                                                      QList<UserGroupModel> members);

// `group` must be opened (AES password and private key); it is left sealed, so a second add
// on the same record fails: addMembersToGroup adds several.
QCoro::Task<bool> addMemberToGroup(GroupModel& group, UserGroupModel member);
// Adds the members one after the other, each upload holding every member added before it.
// True when all were added; `group` is left as after the last successful add.
QCoro::Task<bool> addMembersToGroup(GroupModel& group, QList<UserGroupModel> members);
// True at once when the member is not in the group.
QCoro::Task<bool> removeUserGroupFromMembers(GroupModel& group, UserGroupModel member);
QCoro::Task<bool> addDeviceToGroup(Device device, GroupModel& group);
QCoro::Task<bool> removeDeviceFromGroup(Device device, GroupModel& group);
QCoro::Task<bool> updateGroupName(GroupModel& group, QString name);
// Deleting a user group also removes each of its devices but this one from the network (see
// Utils::removeDeviceFromTandrel); true only when the server removed every one of them.
QCoro::Task<bool> removeGroupFromTandrel(GroupModel group);

// A user group's own devices get a plain `joinGroup`, and every member whose user group is
// in the list gets `type` with the group's record form on each of its devices; all side by
// side, finished when the last one is.
QCoro::Task<> sendEventToAllGroupMembers(GroupModel group, TandrelEventType type = TandrelEventType::joinGroup);
// One event per device, side by side, all awaited.
QCoro::Task<> sendEventToAllUserGroupDevices(QList<Device> devices, TandrelEventType type, QString senderDeviceID,
                                             OJson payload);

} // namespace GroupUtils
