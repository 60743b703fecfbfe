/*
 * Keeps the Manage Group state: the group passed in, a working copy taken from the group list, the
 * member rows built from that copy and the edited name. open() must run first, because it sets the
 * name and builds the working copy. save, confirmRemove and addParticipants do nothing without
 * that copy. Each change awaits the server and refreshes the list from it. Then, if the controller
 * still exists, it rebuilds the rows from memory and emits changed.
 */
#include "ui/screens/groups/manage_group_controller.h"

#include "core/common/timer_source.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"
#include "core/state/names.h"

#include <QPointer>

ManageGroupController::ManageGroupController(GroupModel group, QObject* parent)
    : GroupScreenController(parent)
    , m_group(std::move(group))
{
}

// Starts from the previous working copy, or from m_group the first time, so the lookup by ID keeps
// finding the same group even after it drops out of the list.
void ManageGroupController::rebuild(bool fromStore)
{
    // After a change the refresh has just opened the list in memory.
    const QList<GroupModel> groups = fromStore ? GroupUtils::getAllGroups() : AppState::allGroups;
    // A group this user no longer belongs to keeps its last working copy.
    GroupModel working = GroupRows::listCopyOf(m_working.value_or(m_group), groups);
    m_rows = GroupRows::memberRows(working, groups);
    m_working = std::move(working);
}

void ManageGroupController::open()
{
    m_name = m_group.groupName.value_or(QString());
    Utils::loadUserDeviceNames();
    rebuild(true);
    emit changed();
}

QCoro::Task<> ManageGroupController::save()
{
    emit changed();
    // Nothing is sent without a working copy, with an empty name, or with the name the group
    // already has; changed is emitted first so the view redraws even then.
    if (!m_working || m_name.isEmpty() || m_name == m_working->groupName.value_or(QString()))
        co_return;
    QPointer<ManageGroupController> self(this);
    emit progressShown(QStringLiteral("Updating group name..."));
    // The upload gets a copy, so m_working changes only when rebuild replaces it from the
    // refreshed list.
    GroupModel group = *m_working;
    const bool renamed = co_await GroupUtils::updateGroupName(group, m_name);
    if (!renamed) {
        if (self) {
            emit snackBarRequested(QStringLiteral("Failed to update group name. Please try again."));
            emit progressDismissed();
        }
        co_return;
    }
    // Success is reported before the refresh, so the dialog closes without waiting on it.
    if (self) {
        emit snackBarRequested(QStringLiteral("Group name updated successfully"));
        emit progressDismissed();
    }
    co_await GroupUtils::refreshAllGroupsFromApi();
    AppNotifier::shared().notifyTandrelFriendyNameWasChanged();
    if (!self)
        co_return;
    rebuild(false);
    emit changed();
}

QString ManageGroupController::removeQuestion(const GroupMemberRow& row)
{
    return QStringLiteral("Are you sure you want to remove '%1'? \n this action cannot be undone.").arg(row.name);
}

QCoro::Task<> ManageGroupController::confirmRemove(UserGroupModel member)
{
    QPointer<ManageGroupController> self(this);
    // The wait lets the confirm dialog close; by then the controller may be gone or may have no
    // working copy.
    co_await TimerSource::delay(kRemoveDelayMs);
    if (!self || !m_working)
        co_return;
    co_await _removeUserGroupFromGroup(*m_working, member);
    if (!self)
        co_return;
    rebuild(false);
    emit changed();
}

QCoro::Task<> ManageGroupController::addParticipants(QList<UserGroupModel> selected)
{
    if (!m_working)
        co_return;
    QPointer<ManageGroupController> self(this);
    GroupModel group = *m_working;
    // A failure still refreshes and rebuilds, since users added before the failing one are already
    // on the server.
    const bool all = co_await GroupUtils::addMembersToGroup(group, selected);
    co_await GroupUtils::refreshAllGroupsFromApi();
    AppNotifier::shared().notifyTandrelFriendyNameWasChanged();
    if (!self)
        co_return;
    // The add screen is closed before the result is reported, whatever the outcome.
    emit addParticipantsFinished();
    emit snackBarRequested(all ? QStringLiteral("Participants added successfully")
                               : QStringLiteral("Failed to add participants. Please try again."));
    rebuild(false);
    emit changed();
}
