#include "ui/screens/groups/group_details_controller.h"

#include "core/common/timer_source.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/names.h"

#include <QHash>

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

void GroupDetailsController::buildRows(bool fromStore)
{
    // After a refresh the list in memory is the one just opened: no need to read it again.
    const QList<GroupModel> groups = fromStore ? GroupUtils::getAllGroups() : AppState::allGroups;
    m_rows = GroupRows::memberRows(GroupRows::listCopyOf(m_group, groups), groups);
    // A group's device list carries nicknames as the admitting device sealed them; the names
    // worked out for the network's device list are the readable ones.
    QHash<QString, QString> readable;
    if (AppState::deviceList)
        for (const Device& d : AppState::deviceList->devices)
            if (d.decryptedNickname && !d.decryptedNickname->isEmpty())
                readable.insert(d.deviceID, *d.decryptedNickname);
    for (GroupMemberRow& row : m_rows)
        for (Device& device : row.devices)
            if (const auto name = readable.constFind(device.deviceID); name != readable.cend())
                device.decryptedNickname = *name;
}

QCoro::Task<> GroupDetailsController::open()
{
    buildRows(true);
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
    buildRows(false);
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
    const GroupModel group = GroupRows::listCopyOf(m_displayed.groupID ? m_displayed : m_group, AppState::allGroups);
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
    if (const auto* saved = AppState::userSavedDeviceNamesMap.get(device.deviceID); saved && *saved)
        return **saved;
    if (device.decryptedNickname && !device.decryptedNickname->isEmpty())
        return *device.decryptedNickname;
    // This device goes by its user's name, as everywhere else.
    if (Utils::isThisMyDevice(device) && (!device.nickname || device.nickname->isEmpty()))
        return Utils::getUserFullName().value_or(QString());
    return device.nickname.value_or(QString());
}

QString GroupDetailsController::deviceAddress(const Device& device)
{
    return device.ipv6.value_or(QString());
}
