/*
 * Backs the user profile screen: it copies one user group from AppState, pairs the group's devices
 * with the current network's named device list, and derives the rows and the removal rights that
 * the option lists consult. open() subscribes to the group-list and device-removed notices, and
 * each notice reruns updateList, which takes the group afresh from AppState::allGroups before
 * rebuilding. Every server operation refuses to start while m_busy is set and wraps its work in
 * startBusy and endBusy. After each await it checks a QPointer, because the controller can be
 * destroyed while suspended. Results reach the view only through signals.
 */
#include "ui/screens/people/profile_and_devices_controller.h"

#include "core/api/api_caller.h"
#include "core/common/error.h"
#include "core/common/timer_source.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/membership/admission.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_switch.h"
#include "ui/screens/people/people_rows.h"

#include <QPointer>

namespace {

const QString kFailedToAddDevice = QStringLiteral("Failed to add Device");

// The server operations below need a current network with an ID and a setup response that names
// this device. Without one they return before showing any progress.
bool hasSetupResponse()
{
    const auto& current = AppState::userCurrentTandrel();
    return current && current->tandrelID && !current->tandrelSetupResponse.deviceID.isEmpty();
}

} // namespace

ProfileAndDevicesController::ProfileAndDevicesController(GroupModel group, QObject* parent)
    : QObject(parent)
    , m_group(std::move(group))
{
}

ProfileAndDevicesController::~ProfileAndDevicesController()
{
    // The subscriptions made in open() capture this, so they are dropped here before the object
    // goes away.
    NotificationCenter::shared().unsubscribe(this);
}

void ProfileAndDevicesController::open()
{
    // Saved device names are loaded before the first reading, so the first rows already show the
    // names the user gave on this device.
    Utils::loadUserDeviceNames();
    initScreen();
    auto& center = NotificationCenter::shared();
    center.subscribe(NotificationName::groupListWasUpdated, this, [this](const std::any&) { updateList(); });
    center.subscribe(NotificationName::anotherDeviceRemoved, this, [this](const std::any&) { updateList(); });
}

void ProfileAndDevicesController::initScreen()
{
    m_nameField = userName();
    const std::optional<UserGroupModel> mine = GroupUtils::getMyPublicGroupModel();
    // Both IDs are optional. If either is missing, the screen is never treated as the viewer's own
    // profile, even when both are empty.
    m_ownProfile = mine && mine->groupID && mine->groupID == m_group.groupID;
    updateList();
}

std::optional<GroupModel> ProfileAndDevicesController::listedGroup() const
{
    // Returns a copy of the group as currently listed, or nullopt once the group has left the
    // list. For example, after the user is removed, callers fall back to m_group.
    for (const GroupModel& g : std::as_const(AppState::allGroups))
        if (g.groupID == m_group.groupID)
            return g;
    return std::nullopt;
}

QCoro::Task<> ProfileAndDevicesController::updateList()
{
    QPointer<ProfileAndDevicesController> self(this);
    GroupUtils::getAllGroups();
    // Only the device list and the name are taken from the listed copy. The other fields of
    // m_group stay as the screen was opened with them.
    if (const auto listed = listedGroup()) {
        m_group.deviceList = listed->deviceList;
        m_group.groupName = listed->groupName;
    }
    // This is read before the await, so rows built from the named list match whether a list
    // existed when the reload began.
    m_networkKnown = AppState::deviceList.has_value();
    QList<Device> network = co_await PeopleRows::namedNetworkDevices();
    // The await can outlive the screen. If the controller was destroyed meanwhile, nothing is
    // touched.
    if (!self)
        co_return;
    m_network = std::move(network);
    rebuildRows();
    emit changed();
}

void ProfileAndDevicesController::rebuildRows()
{
    m_rows.clear();
    for (const Device& device : PeopleRows::devicesOfUser(m_group, m_network, m_networkKnown))
        m_rows.append({device, PeopleRows::deviceTitle(device, userName()), PeopleRows::deviceSubtitle(device)});
    QList<GroupModel> userGroups;
    for (const GroupModel& g : std::as_const(AppState::allGroups))
        if (g.userGroupCreatorDeviceID)
            userGroups.append(g);
    m_rights = Utils::RemovalRights::current(userGroups, m_network);
}

bool ProfileAndDevicesController::viewerManages() const
{
    // Before any rights are computed, the role stored in AppState decides. Only an owner or a
    // group manager manages others.
    const TandrelRole role = m_rights ? m_rights->viewer().role : AppState::userRole;
    return role == TandrelRole::owner || role == TandrelRole::groupManager;
}

bool ProfileAndDevicesController::ownerCannotLeave() const
{
    if (!m_rights)
        return false;
    // The user is the owner when either the group's creator device or any device it lists is the
    // network owner's device.
    if (m_group.userGroupCreatorDeviceID && m_rights->isNetworkOwnerDevice(*m_group.userGroupCreatorDeviceID))
        return true;
    for (const Device& d : m_group.deviceList)
        if (m_rights->isNetworkOwnerDevice(d.deviceID))
            return true;
    return false;
}

QStringList ProfileAndDevicesController::userOptions() const
{
    // For example, on your own profile this yields File transfer, Edit name, Leave Tandrel. For
    // another user seen by an owner who may remove all of that user's devices, it yields File
    // transfer, Promote, Edit name, Remove From Tandrel.
    QStringList options{fileTransfer};
    if (!m_ownProfile && viewerManages())
        options << promote;
    options << editName;
    if (m_ownProfile)
        options << leaveTandrel;
    else if (viewerManages() && m_rights && m_rights->mayRemoveAll(m_group))
        options << removeFromTandrel;
    return options;
}

QStringList ProfileAndDevicesController::deviceOptions(const Device& device) const
{
    QStringList options;
    // File transfer is not offered for this very device.
    if (!Utils::isThisMyDevice(device))
        options << fileTransfer;
    options << editName << copyAddress;
    if (m_rights && m_rights->mayRemove(device))
        options << remove;
    return options;
}

void ProfileAndDevicesController::setNameField(const QString& text)
{
    if (m_nameField == text)
        return;
    m_nameField = text;
    emit changed();
}

bool ProfileAndDevicesController::saveDeviceName(const Device& device, const QString& name)
{
    const QString trimmed = name.trimmed();
    // A blank name or a device without an ID stores nothing. Otherwise the name is kept only in
    // this device's map and saved, and the rows are rebuilt without any server call.
    if (trimmed.isEmpty() || device.deviceID.isEmpty())
        return false;
    AppState::userSavedDeviceNamesMap.insert(device.deviceID, trimmed);
    Utils::saveUserDeviceNames();
    rebuildRows();
    emit changed();
    return true;
}

QCoro::Task<> ProfileAndDevicesController::saveGroupName(QString name)
{
    // An unchanged name, a blank one, or a call while busy is ignored before any progress is
    // shown.
    if (name.trimmed().isEmpty() || name == userName() || m_busy)
        co_return;
    QPointer<ProfileAndDevicesController> self(this);
    startBusy(QStringLiteral("Updating name..."));
    // The opened copy: renaming reseals the group with its keys.
    GroupModel group = listedGroup().value_or(m_group);
    bool renamed = false;
    try {
        if (co_await GroupUtils::updateGroupName(group, name)) {
            // A user group is its user's: the server takes another member's change without
            // applying it. Renamed is what the list shows afterwards.
            co_await GroupUtils::refreshAllGroupsFromApi();
            const auto listed = listedGroup();
            renamed = listed && listed->groupName == name;
        }
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    if (!self)
        co_return;
    endBusy();
    if (!renamed) {
        emit snackBarRequested(QStringLiteral("Failed to update group name. Please try again."));
        co_return;
    }
    m_group.groupName = name;
    emit snackBarRequested(QStringLiteral("Group name updated successfully"));
    AppNotifier::shared().notifyTandrelFriendyNameWasChanged();
    initScreen();
}

QCoro::Task<> ProfileAndDevicesController::removeDevice(Device device)
{
    if (!hasSetupResponse() || m_busy)
        co_return;
    QPointer<ProfileAndDevicesController> self(this);
    // The title is taken before removal, because the device's row disappears afterwards.
    const QString name = PeopleRows::deviceTitle(device, userName());
    startBusy(QStringLiteral("Removing device"));
    // The default is refused, so an exception thrown by the removal call ends in the failure snack
    // bar.
    Utils::RemovalOutcome outcome = Utils::RemovalOutcome::refused;
    try {
        outcome = co_await Utils::removeDeviceFromTandrel(device);
        if (outcome == Utils::RemovalOutcome::removed)
            co_await GroupUtils::refreshAllGroupsFromApi();
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    if (!self)
        co_return;
    endBusy();
    if (outcome == Utils::RemovalOutcome::removed) {
        co_await updateList();
        if (self)
            emit snackBarRequested(name + QStringLiteral(" removed successfully"));
    } else {
        emit snackBarRequested(QStringLiteral("Failed to remove %1, please try again.").arg(name));
    }
}

QCoro::Task<> ProfileAndDevicesController::removeUser()
{
    if (!hasSetupResponse() || m_busy)
        co_return;
    QPointer<ProfileAndDevicesController> self(this);
    const QString name = userName();
    // Whether this is a leave is fixed now. An owner's device is stopped here, before anything is
    // sent, because the server keeps it.
    const bool leaving = m_ownProfile;
    if (leaving && ownerCannotLeave()) {
        emit snackBarRequested(ownerCannotLeaveText);
        co_return;
    }
    startBusy(QStringLiteral("Removing User"));
    bool removed = false;
    Utils::LeaveOutcome left;
    try {
        // The opened copy lists every device of the user.
        removed = co_await GroupUtils::removeGroupFromTandrel(listedGroup().value_or(m_group));
        // The user's other devices are gone: this one leaves as from the switcher.
        if (removed && leaving)
            left = co_await Utils::leaveCurrentTandrel();
        else if (removed)
            co_await GroupUtils::refreshAllGroupsFromApi();
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    if (!self)
        co_return;
    endBusy();
    // A leave also fails when the server did not agree. If the leave step ran, the view still
    // hands over to onboarding with the failure text. Otherwise a snack bar reports it.
    if (!removed || (leaving && !left.serverAgreed)) {
        if (leaving && left.ran)
            emit leftTandrel(QStringLiteral("Failed to left Tandrel %1, please try again.").arg(left.displayName));
        else
            emit snackBarRequested(QStringLiteral("Failed to remove %1 from group. Please try again.").arg(name));
        co_return;
    }
    if (leaving) {
        emit leftTandrel(QStringLiteral("Left Tandrel %1 successfully.").arg(left.displayName));
        co_return;
    }
    // On success for another user, the list is reloaded, then the screen closes kCloseDelayMs
    // later.
    co_await updateList();
    if (!self)
        co_return;
    emit snackBarRequested(name + QStringLiteral(" removed successfully"));
    TimerSource::current().singleShot(kCloseDelayMs, this, [this] { emit closeRequested(); });
}

void ProfileAndDevicesController::processCode(const QString& text)
{
    // A recognised code asks the view for the new device's name, and addDevice continues from
    // there. Any other text only shows a snack bar.
    if (const auto code = Admission::codeFromText(Admission::CodeScreen::profile, text)) {
        emit deviceNameRequested(*code);
        return;
    }
    emit snackBarRequested(QStringLiteral("This code does not seem to belong to Tandrel."));
}

QCoro::Task<> ProfileAndDevicesController::addDevice(QString code, QString name)
{
    if (!hasSetupResponse() || m_busy)
        co_return;
    QPointer<ProfileAndDevicesController> self(this);
    startBusy(QStringLiteral("Adding device"));
    Admission::DeviceOutcome outcome = Admission::DeviceOutcome::notReserved;
    try {
        // The copy from the user-group list is preferred. If the group is absent from it, the
        // screen's own copy is used.
        GroupModel userGroup = m_group;
        for (const GroupModel& g : GroupUtils::getAllUserGroupsOnly())
            if (g.groupID == m_group.groupID)
                userGroup = g;
        outcome = co_await Admission::admitOwnDevice(code, name, userGroup);
        // The groups and the network's device list are refreshed even after a failed admission, so
        // the reload below sees the server's state.
        co_await GroupUtils::refreshAllGroupsFromApi();
        // The new device is listed once the network's list holds it.
        if (const auto& current = AppState::userCurrentTandrel())
            co_await ApiCaller::shared().getDeviceList(current->tandrelSetupResponse);
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    if (!self)
        co_return;
    endBusy();
    switch (outcome) {
    case Admission::DeviceOutcome::added:
        emit snackBarRequested(QStringLiteral("Device added successfully"));
        break;
    // Without a network, no snack bar is shown.
    case Admission::DeviceOutcome::noNetwork:
        break;
    case Admission::DeviceOutcome::notReserved:
    case Admission::DeviceOutcome::notAddedToGroup:
        emit snackBarRequested(kFailedToAddDevice);
        break;
    }
    // scheduleReload(2) posts a group-list notice after 3000 ms and again after 6000 ms. It then
    // stops, because remaining reaches 0.
    co_await updateList();
    if (self)
        scheduleReload(2);
}

void ProfileAndDevicesController::startBusy(const QString& progressText)
{
    // m_busy is the guard that every async entry point checks. It is cleared only by endBusy.
    m_busy = true;
    emit progressShown(progressText);
}

void ProfileAndDevicesController::endBusy()
{
    m_busy = false;
    emit progressDismissed();
}

void ProfileAndDevicesController::scheduleReload(int remaining)
{
    if (remaining <= 0)
        return;
    // The new device's own user group and name arrive with its first start; look twice.
    TimerSource::current().singleShot(kReloadDelayMs, this, [this, remaining] {
        // This screen reloads on the notice like every other one.
        AppNotifier::shared().notifyGroupListWasUpdated();
        scheduleReload(remaining - 1);
    });
}
