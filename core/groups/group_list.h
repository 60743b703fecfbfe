#pragma once

#include "core/groups/group_model.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <qcorotask.h>

// The group list of the current network (AppState::allGroups): every group this user is a
// member of, opened as far as this device holds its keys, and the lookups screens use.
// Failures are caught: false, none or an empty list, with a debug line.
namespace GroupUtils {

// Reads and opens the current network's list from the store and makes it allGroups. Writes
// the list back when something was opened. A failure leaves allGroups as it was.
QList<GroupModel> getAllGroups();
bool saveAllGroups();
// A new group is kept only when it lists me as a member; a kept group is replaced when the
// given one's content differs in length.
bool addToAllGroups(const GroupModel& group);
bool updateToAllGroups(const GroupModel& group);
bool removeFromAllGroups(const QString& groupID);
// The server's whole list: kept groups it no longer has are dropped, the others go through
// addToAllGroups' rule; the list is written once. True when every received group was taken.
bool mergeReceivedGroups(const QList<GroupModel>& received);
// The same, with the list written, read back and opened on a worker thread (a large
// network's list takes long to write and open), so that the next getAllGroups has it at
// hand. When the list or the store changed meanwhile, merges here into what they hold then.
QCoro::Task<bool> mergeReceivedGroupsAsync(QList<GroupModel> received);
// The server's answers mostly come back unchanged, and merging an answer again into what its
// merge left changes nothing. rememberMergedAnswer notes an answer (its hash) right after
// mergeReceivedGroupsAsync merged it without a failure (else it notes nothing), with the
// list, the stored list and the own user group as they are now; mergedAnswerHash gives it
// back as long as all three are still those, else empty. mergedAnswer gives what merging it
// gave (every received group taken) when `answerHash` is that answer.
void rememberMergedAnswer(const QByteArray& answerHash, bool all);
QByteArray mergedAnswerHash();
std::optional<bool> mergedAnswer(const QByteArray& answerHash);
// The user groups of the list (those with a creator device), in order.
QList<GroupModel> getAllUserGroupsOnly();
// From the list, else from the server (not opened, not kept).
QCoro::Task<std::optional<GroupModel>> getGroupModelByID(QString groupID);
// The main page's header: the network's name (14 characters at most, then "...") and the role.
QString getTandrelRoleText();

} // namespace GroupUtils
