/*
 * Holds the permission check and the member removal that the group screens' controllers share.
 */
#include "ui/screens/groups/group_screen_controller.h"

#include "core/groups/group_changes.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"

#include <QPointer>

bool GroupScreenController::userCanManage()
{
    return AppState::userRole == TandrelRole::owner || AppState::userRole == TandrelRole::groupManager;
}

QCoro::Task<bool> GroupScreenController::_removeUserGroupFromGroup(GroupModel group, UserGroupModel member)
{
    if (!AppState::userCurrentTandrel())
        co_return false;
    // The guard is checked after each await: signals go out only while the controller exists,
    // while the refresh and notification run either way.
    QPointer<GroupScreenController> self(this);
    const QString name = member.groupName.value_or(QString());
    emit progressShown(QStringLiteral("Removing User"));
    if (!co_await GroupUtils::removeUserGroupFromMembers(group, member)) {
        if (self) {
            emit snackBarRequested(QStringLiteral("Failed to remove %1 from group. Please try again.").arg(name));
            emit progressDismissed();
        }
        co_return false;
    }
    // The refresh result is not checked; the removal counts as done once the server took it.
    co_await GroupUtils::refreshAllGroupsFromApi();
    AppNotifier::shared().notifyTandrelFriendyNameWasChanged();
    if (self) {
        emit snackBarRequested(QStringLiteral("%1 removed successfully").arg(name));
        emit progressDismissed();
    }
    co_return true;
}
