#include "ui/screens/groups/group_details_controller.h"

#include "core/common/timer_source.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/names.h"

#include <QPointer>

GroupDetailsController::GroupDetailsController(GroupModel group, QObject* parent)
    : GroupScreenController(parent)
    , m_group(std::move(group))
{
    NotificationCenter::shared().subscribe(NotificationName::tandrelFriendyNameWasChanged, this,
                                           [this](const std::any&) { reload(); });
    // Changes made on other devices arrive with the periodic refresh.
    NotificationCenter::shared().subscribe(NotificationName::groupListWasUpdated, this,
                                           [this](const std::any&) { reload(); });
}

GroupDetailsController::~GroupDetailsController()
{
    NotificationCenter::shared().unsubscribe(this);
}

void GroupDetailsController::buildRows()
{
    const QList<GroupModel> groups = GroupUtils::getAllGroups();
    m_rows = GroupRows::memberRows(GroupRows::listCopyOf(m_group, groups), groups);
}

QCoro::Task<> GroupDetailsController::open()
{
    buildRows();
    emit changed();
    co_await reload();
}

QCoro::Task<> GroupDetailsController::reload()
{
    if (!m_group.groupID)
        co_return;
    QPointer<GroupDetailsController> self(this);
    const auto found = co_await GroupUtils::getGroupModelByID(*m_group.groupID);
    if (!self)
        co_return;
    // Not found keeps the name shown so far.
    if (found)
        m_displayed = *found;
    // Members change with renames and removals made elsewhere: the rows follow the list.
    buildRows();
    emit changed();
}

std::optional<QString> GroupDetailsController::leaveQuestion() const
{
    if (!GroupUtils::getMyPublicGroupModel())
        return std::nullopt;
    return QStringLiteral("Are you sure you want to leave '%1'? \n this action cannot be undone.")
        .arg(m_displayed.groupName.value_or(QString()));
}

QCoro::Task<> GroupDetailsController::confirmLeave()
{
    const auto me = GroupUtils::getMyPublicGroupModel();
    if (!me || m_leaving)
        co_return;
    m_leaving = true;
    QPointer<GroupDetailsController> self(this);
    co_await TimerSource::delay(kRemoveDelayMs);
    if (!self)
        co_return;
    // The list's copy holds the keys the removal reseals with; the displayed record may not.
    const GroupModel group = GroupRows::listCopyOf(m_displayed.groupID ? m_displayed : m_group, GroupUtils::getAllGroups());
    const bool left = co_await _removeUserGroupFromGroup(group, *me);
    if (!self)
        co_return;
    m_leaving = false;
    if (!left)
        co_return;
    co_await TimerSource::delay(kCloseAfterLeaveMs);
    if (self)
        emit closeRequested();
}

QString GroupDetailsController::deviceTitle(const Device& device)
{
    return Utils::getUserSavedDeviceName(device);
}

QString GroupDetailsController::deviceAddress(const Device& device)
{
    return device.ipv6.value_or(QString());
}
