/*
 * Keeps the main page's state and runs its update. Each update reads the role from the
 * certificate, makes sure the tunnel is up, fetches and names the devices, loads the groups once,
 * and then splits them into user groups and plain groups. Updates are serialised through m_update:
 * calls made while one runs set a rerun flag and are served by one more pass. Passes that get past
 * reading the role end in redraw, which emits changed and schedules the recheck and watch timers.
 * Admitting a device, creating a group, the Try Again action and several notifications reset
 * m_groupsChecked or request updates, while m_isLoading and m_isAddingDevice decide what the page
 * shows and enables.
 */
#include "ui/screens/main_page/tandrel_page_controller.h"

#include "core/api/api_caller.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/error.h"
#include "core/common/timer_source.h"
#include "core/crypto/sealed_object.h"
#include "core/events/event_delivery.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/membership/admission.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/notify/notification_manager.h"
#include "core/state/app_state.h"
#include "core/state/device_names.h"
#include "core/state/names.h"
#include "core/state/network_switch.h"
#include "core/tunnel/tunnel.h"
#include "ui/screens/people/people_rows.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

const QString kFailedToAddUser = QStringLiteral("Failed to add User");

// A missing name and an empty name both count as no name; this gates the group check and the
// name-entry request.
std::optional<QString> fullName()
{
    const auto name = Utils::getUserFullName();
    if (!name || name->isEmpty())
        return std::nullopt;
    return name;
}

// Returns a copy from the shared group list, or nothing when the identifier is not listed.
std::optional<GroupModel> listedGroup(const QString& groupID)
{
    for (const GroupModel& g : std::as_const(AppState::allGroups))
        if (g.groupID == groupID)
            return g;
    return std::nullopt;
}

} // namespace

TandrelPageController::TandrelPageController(QObject* parent)
    : QObject(parent)
{
}

TandrelPageController::~TandrelPageController()
{
    // The subscriptions capture this, so they are removed when the controller is destroyed.
    NotificationCenter::shared().unsubscribe(this);
}

void TandrelPageController::open()
{
    // The existence check is deferred to the event loop, so it starts after open returns.
    QTimer::singleShot(0, this, [this] { testDeviceExistsInTandrel(); });
    m_groupsChecked = false;
    // Opening starts the watch window, during which watching may poll the groups.
    m_watchUntilMs = TimerSource::current().nowMs() + kWatchWindowMs;
    // The update is started without awaiting: it runs up to its first suspension now and continues
    // later.
    updateList();
    checkUserName();

    auto& center = NotificationCenter::shared();
    // A name change needs only a repaint; no update runs.
    center.subscribe(NotificationName::tandrelFriendyNameWasChanged, this, [this](const std::any&) { emit changed(); });
    center.subscribe(NotificationName::tandrelWasJoined, this, [this](const std::any&) { onTandrelJoined(); });
    center.subscribe(NotificationName::currentTandrelWasChanged, this,
                     [this](const std::any&) { onCurrentTandrelChanged(); });
    center.subscribe(NotificationName::anotherDeviceRemoved, this, [this](const std::any&) {
        // A removed device can change the groups, so the check is redone in the next pass.
        m_groupsChecked = false;
        updateList();
    });
    // Group list updates rebuild the lists without the loading strip.
    center.subscribe(NotificationName::groupListWasUpdated, this, [this](const std::any&) { updateList(false); });
    center.subscribe(NotificationName::myDeviceWasRemovedFromTandrel, this, [this](const std::any& options) {
        // The pointer form of any_cast yields null for a payload that is not a QString, so the
        // handler gets no identifier instead of an exception.
        const QString* id = std::any_cast<QString>(&options);
        onDeviceRemoved(id ? std::optional<QString>(*id) : std::nullopt);
    });
}

// ---- what the page shows ----

TandrelPageController::ListState TandrelPageController::listState() const
{
    // The cases are checked in this order. For example, no user groups but some groups gives
    // groupsOnly, only devices gives waitingForGroups, and nothing at all is shown as the
    // disconnected notice.
    if (m_isLoading)
        return ListState::loading;
    if (!m_userGroups.isEmpty())
        return ListState::lists;
    if (!m_groups.isEmpty())
        return ListState::groupsOnly;
    if (!m_devices.isEmpty())
        return ListState::waitingForGroups;
    return ListState::vpnNotConnected;
}

bool TandrelPageController::showsTiles() const
{
    return AppState::userRole == TandrelRole::owner || AppState::userRole == TandrelRole::groupManager;
}

bool TandrelPageController::tilesEnabled() const
{
    // The tiles react only when nothing is being added or loaded and at least one user group is
    // listed.
    return !m_isAddingDevice && !m_isLoading && !m_userGroups.isEmpty();
}

bool TandrelPageController::waitingForOwner() const
{
    return AppState::userRole == TandrelRole::member && m_userGroups.size() == 1;
}

QString TandrelPageController::roleText() const
{
    return GroupUtils::getTandrelRoleText();
}

QList<TandrelPageController::UserRow> TandrelPageController::userRows() const
{
    // When the certificate names an inviter, its user group identifier is passed on for the rows;
    // otherwise an empty identifier matches no group.
    const QString ownerGroupID =
        m_certificate && m_certificate->inviter ? m_certificate->inviter->userGroupID : QString();
    QList<UserRow> rows;
    rows.reserve(m_userGroups.size());
    for (const GroupModel& group : m_userGroups)
        rows.append(PeopleRows::userRow(group, m_ownGroupID, ownerGroupID, group.deviceList.size()));
    return rows;
}

QList<TandrelPageController::GroupRow> TandrelPageController::groupRows() const
{
    QList<GroupRow> rows;
    rows.reserve(m_groups.size());
    for (const GroupModel& group : m_groups)
        rows.append({group.groupID.value_or(QString()), group.groupName.value_or(QStringLiteral("Unnamed group"))});
    return rows;
}

void TandrelPageController::rebuildLists()
{
    // Looked up here, once the device list is in: a user group made now lists this device.
    const std::optional<UserGroupModel> own = GroupUtils::getMyLocalUserGroupModel();
    // This is empty when the device has no local user group, or that group has no identifier yet.
    m_ownGroupID = own && own->groupID ? *own->groupID : QString();
    m_groups.clear();
    m_userGroups.clear();
    // Read as const: a detached copy would no longer be the list the last merge left, and the
    // next unchanged answer would be read, merged and stored all over again.
    for (const GroupModel& group : std::as_const(AppState::allGroups)) {
        // A creator device identifier marks a user group; every other group goes to the plain
        // list.
        if (group.userGroupCreatorDeviceID)
            m_userGroups.append(group);
        else
            m_groups.append(group);
    }
    // By name in character-code order; groups this device cannot open have no name and follow.
    std::stable_sort(m_groups.begin(), m_groups.end(), [](const GroupModel& a, const GroupModel& b) {
        // Named groups come first, then groups are ordered by UTF-16 code unit. For example, "b",
        // unnamed, "A" sorts to "A", "b", unnamed, and the stable sort keeps unnamed groups in
        // list order.
        if (a.groupName.has_value() != b.groupName.has_value())
            return a.groupName.has_value();
        return a.groupName.value_or(QString()) < b.groupName.value_or(QString());
    });
}

void TandrelPageController::redraw()
{
    emit changed();
    // Each repaint also re-evaluates the timers, so a state change can start a recheck or a watch.
    scheduleTimers();
}

bool TandrelPageController::watching() const
{
    // Once past the window nothing is watched, whatever else holds.
    if (TimerSource::current().nowMs() >= m_watchUntilMs)
        return false;
    if (waitingForOwner())
        return true;
    if (!m_awaitedDeviceID)
        return false;
    for (const GroupModel& group : m_userGroups) {
        // Polling stops once the awaited device appears as a user group's creator or in any user
        // group's device list.
        if (group.userGroupCreatorDeviceID == m_awaitedDeviceID)
            return false;
        for (const Device& device : group.deviceList)
            if (device.deviceID == *m_awaitedDeviceID)
                return false;
    }
    return true;
}

void TandrelPageController::scheduleTimers()
{
    // Devices but no users yet: the groups are on their way; look again in 7 seconds.
    if (!m_recheckPending && !m_isLoading && m_userGroups.isEmpty() && !m_devices.isEmpty()) {
        // The flag keeps redraws from stacking timers, so at most one recheck waits at a time.
        m_recheckPending = true;
        TimerSource::current().singleShot(kRecheckDelayMs, this, [this] {
            m_recheckPending = false;
            requestUpdate();
        });
    }
    if (!m_watchPending && !m_isLoading && watching()) {
        m_watchPending = true;
        TimerSource::current().singleShot(kWatchIntervalMs, this, [this] {
            m_watchPending = false;
            // The conditions are read again when the timer fires, since the window may have closed
            // meanwhile.
            if (!watching())
                return;
            // The list comes back through "groupListWasUpdatedNotification".
            QPointer<TandrelPageController> self(this);
            [](QPointer<TandrelPageController> self) -> QCoro::Task<> {
                co_await GroupUtils::refreshAllGroupsFromApi();
                // The timers are rescheduled after each refresh, so polling continues for as long
                // as watching holds.
                if (self)
                    self->scheduleTimers();
            }(self);
        });
    }
}

// ---- the update ----

void TandrelPageController::requestUpdate(bool showLoading)
{
    // While a pass runs, the request marks a rerun instead of starting a second pass.
    if (m_update.isRunning()) {
        m_rerun = true;
        // The loading wish is sticky across coalesced requests: if any of them asked for loading,
        // the rerun shows it.
        m_rerunShowsLoading = m_rerunShowsLoading || showLoading;
        return;
    }
    updateList(showLoading);
}

QCoro::Task<> TandrelPageController::updateList(bool showLoading)
{
    // A second caller starts no pass of its own. It marks a rerun and awaits the running update,
    // which finishes only after its reruns.
    if (m_update.isRunning()) {
        m_rerun = true;
        m_rerunShowsLoading = m_rerunShowsLoading || showLoading;
        co_await m_update.wait();
        co_return;
    }
    QPointer<TandrelPageController> self(this);
    m_update.start();
    bool loading = showLoading;
    // There is one pass per turn of the loop. For example, three requests arriving during a pass
    // set the flag once and cause exactly one more pass.
    for (;;) {
        try {
            co_await runUpdate(loading);
        } catch (const std::exception& e) {
            // Nothing may leave the update marked as running or the page loading for good.
            Utils::log("updateList - " + errorText(e));
            // An exception ends only that pass. Loading is cleared if this pass set it, and
            // pending reruns still run.
            if (self && loading) {
                m_isLoading = false;
                redraw();
            }
        }
        if (!self)
            co_return;
        if (!m_rerun)
            break;
        m_rerun = false;
        // The rerun takes the stored loading wish and clears it for the next batch.
        loading = std::exchange(m_rerunShowsLoading, false);
    }
    m_update.finish(true);
}

std::optional<Tandrel> TandrelPageController::readRole()
{
    // 1-2. The role follows the certificate; owner without one.
    AppState::userRole = TandrelRole::owner;
    std::optional<Tandrel> current = AppState::userCurrentTandrel();
    // With no current network or no device identifier the role stays owner, and runUpdate only
    // redraws.
    if (!current || current->tandrelSetupResponse.deviceID.isEmpty())
        return std::nullopt;
    // The certificate is reset first, so one that fails to parse leaves none and the role stays
    // owner.
    m_certificate.reset();
    try {
        m_certificate = current->tandrelSetupResponse.tandrelCertificate();
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    if (m_certificate)
        AppState::userRole = m_certificate->role;
    return current;
}

void TandrelPageController::showLoading()
{
    // Loading shows only when there is a current network to load.
    if (!readRole())
        return;
    m_isLoading = true;
    redraw();
}

QCoro::Task<> TandrelPageController::runUpdate(bool showLoading)
{
    QPointer<TandrelPageController> self(this);
    ++m_updateRuns;
    const std::optional<Tandrel> current = readRole();
    if (!current) {
        redraw();
        co_return;
    }
    // Copied before the first suspension, so a network switch during the awaits does not change
    // what this pass works on.
    const TandrelSetupResponse setup = current->tandrelSetupResponse;
    const std::optional<QString> tandrelID = current->tandrelID;

    if (showLoading) {
        m_isLoading = true;
        redraw();
    }
    // The user groups are cleared before any await. A pass that returns early leaves none, which
    // listState reads as no users.
    m_userGroups.clear();

    // 5. The tunnel.
    const bool connected = co_await Utils::getTunnelConnected();
    if (!self)
        co_return;
    if (!connected) {
        // Not connected and no tunnel configuration means there is nothing to reconnect with, so
        // the pass only ends loading.
        if (!setup.wgConfig) {
            m_isLoading = false;
            redraw();
            co_return;
        }
        const bool reconnected = co_await tryToConnectToVPN(*setup.wgConfig);
        if (!self)
            co_return;
        if (!reconnected) {
            // Whoever asked for an update meanwhile waited for this reconnection: no second one.
            m_rerun = false;
            co_return;
        }
    }
    // Another network took over meanwhile: its own update follows its notification.
    if (AppState::currentTandrelID() != tandrelID) {
        if (showLoading) {
            m_isLoading = false;
            redraw();
        }
        co_return;
    }

    // 6. Endpoint, toast actions queued before the shell, push tokens.
    TandrelNotificationListener::instance().startServer();
    NotificationManager::instance().executeNotificationsAction();
    Utils::updateAllDevicesToken(true);

    // 7-9. The devices and their names; names are opened only for a list just fetched.
    const std::optional<DeviceList> fetched = co_await ApiCaller::shared().getDeviceList(setup);
    if (!self)
        co_return;
    // The cached device list is the fallback when the fetch returned nothing; only a freshly
    // fetched list is named and written back.
    QList<Device> devices = AppState::deviceList ? AppState::deviceList->devices : QList<Device>();
    if (fetched) {
        // A user group made before the list was read (a group refresh right after joining)
        // lists no device; it gets this one before anyone sees it.
        GroupUtils::addThisDeviceToMyLocalUserGroupModel();
        devices = co_await Utils::nameDevices(devices, m_certificate);
        if (!self)
            co_return;
        // The named list is written back only while the same network is current, so a switch
        // during naming cannot put one network's names on another's list.
        if (AppState::deviceList && AppState::currentTandrelID() == tandrelID)
            AppState::deviceList->devices = devices;
    }
    m_devices = devices;

    // 10. The groups and the own user group, once until something resets the check.
    if (fullName() && !m_groupsChecked) {
        m_groupsChecked = true;
        co_await loadNewGroupsAndCheckSelf();
        if (!self)
            co_return;
    }
    // 11-12.
    rebuildLists();
    // Loading ends in every outcome (also without a full name, where no group check ran).
    if (showLoading)
        m_isLoading = false;
    redraw();
}

QCoro::Task<bool> TandrelPageController::tryToConnectToVPN(WgConfigModel config)
{
    // A second caller waits for the running attempt's result, and no result counts as not
    // connected.
    if (m_reconnect.isRunning())
        co_return (co_await m_reconnect.wait()).value_or(false);
    QPointer<TandrelPageController> self(this);
    m_reconnect.start();
    bool connected = false;
    // Each attempt starts the tunnel, waits the settle delay and checks the connection; a start
    // that throws is still checked.
    for (int attempt = 0; attempt < kTunnelAttempts && !connected; ++attempt) {
        try {
            co_await Utils::startTunnelWithConfig(config);
        } catch (const std::exception& e) {
            Utils::log(e);
        }
        co_await TimerSource::delay(kTunnelSettleMs);
        if (!self)
            co_return false;
        connected = co_await Utils::getTunnelConnected();
        if (!self)
            co_return false;
    }
    // A failure ends loading and tells the user, and the update pass then returns without
    // rebuilding the lists.
    if (!connected) {
        m_isLoading = false;
        redraw();
        emit circularSnackBarRequested(QStringLiteral("Failed to start VPN"));
    }
    // The result is handed to any callers that are waiting.
    m_reconnect.finish(connected);
    co_return connected;
}

QCoro::Task<> TandrelPageController::tryAgain()
{
    m_groupsChecked = false;
    co_await updateList();
}

QCoro::Task<> TandrelPageController::loadNewGroupsAndCheckSelf()
{
    QPointer<TandrelPageController> self(this);
    // The loading strip shows during the group refresh even when the update pass itself was
    // silent.
    m_isLoading = true;
    redraw();
    co_await GroupUtils::refreshAllGroupsFromApi();
    if (!self)
        co_return;
    // The self-group check runs only with a full name, read again after the refresh.
    if (fullName()) {
        co_await checkToCreateSelfGroup();
        if (!self)
            co_return;
    }
    m_isLoading = false;
    redraw();
}

QCoro::Task<> TandrelPageController::checkToCreateSelfGroup()
{
    QPointer<TandrelPageController> self(this);
    const std::optional<QString> deviceID = AppState::currentDeviceID();
    if (!deviceID || !AppState::currentTandrelID())
        co_return;
    // The certificate is copied, so a later readRole cannot change it partway through this check.
    const std::optional<TandrelCertificate> cert = m_certificate;

    // Another device of this user admitted this one: its user group is ours too.
    if (cert && cert->role == TandrelRole::owner && cert->inviter) {
        const TandrelInviter& inviter = *cert->inviter;
        const std::optional<UserGroupModel> own = GroupUtils::getMyLocalUserGroupModel();
        // When the local user group already has the inviter's identifier, there is nothing to do.
        if (!inviter.userGroupID.isEmpty() && own && own->groupID == inviter.userGroupID)
            co_return;
        if (!inviter.userGroupID.isEmpty() && inviter.groupRsaEncryptedPassword) {
            QString password;
            try {
                password = co_await Utils::decryptRSAWithMyPvtKey(*inviter.groupRsaEncryptedPassword);
            } catch (const std::exception& e) {
                Utils::log(e);
            }
            if (!self)
                co_return;
            // Only a decrypted password together with group content allows the replacement; after
            // one, the check is reset and a fresh pass is requested.
            if (!password.isEmpty() && inviter.groupContent
                && GroupUtils::replaceMyLocalUserGroupModel(password, *inviter.groupContent)) {
                m_groupsChecked = false;
                requestUpdate();
            }
            // This returns even when decryption failed, so that path publishes no user group of
            // its own in this call.
            co_return;
        }
    }

    const std::optional<UserGroupModel> published = GroupUtils::getMyPublicGroupModel();
    if (!published)
        co_return;
    const GroupModel group = GroupModel::fromUserGroupModel(*published);
    // When this device's own group is already listed, only the inviter's membership is checked.
    for (const GroupModel& listed : GroupUtils::getAllUserGroupsOnly()) {
        if (listed.groupID == group.groupID) {
            co_await checkInviter();
            co_return;
        }
    }
    if (co_await ApiCaller::shared().broadcastTandrelGroup(group, *deviceID)) {
        if (!self)
            co_return;
        // The list now holds the group just published, opened, for the inviter's addition.
        co_await GroupUtils::refreshAllGroupsFromApi();
        if (!self)
            co_return;
        co_await checkInviter();
        if (!self)
            co_return;
        m_groupsChecked = false;
        requestUpdate();
    } else {
        // A failed publish only refreshes the groups, and the check stays marked done until
        // something resets it.
        co_await GroupUtils::refreshAllGroupsFromApi();
    }
}

QCoro::Task<> TandrelPageController::checkInviter()
{
    // Adds the inviter's user group as a member of this device's own user group, when the
    // certificate names an inviter and the listed own group lacks it.
    if (!m_certificate || !m_certificate->inviter || m_certificate->inviter->userGroupID.isEmpty())
        co_return;
    const QString inviterGroupID = m_certificate->inviter->userGroupID;
    const std::optional<UserGroupModel> own = GroupUtils::getMyLocalUserGroupModel();
    if (!own || !own->groupID)
        co_return;
    // The opened group as the list has it: an upload from it keeps every member added so far.
    std::optional<GroupModel> mine = listedGroup(*own->groupID);
    if (!mine || mine->membersMap.contains(inviterGroupID))
        co_return;
    const std::optional<GroupModel> inviter = co_await GroupUtils::getGroupModelByID(inviterGroupID);
    // Skipped when the inviter's group cannot be read or has no creator device identifier.
    if (!inviter || !inviter->userGroupCreatorDeviceID)
        co_return;
    co_await GroupUtils::addMemberToGroup(
        *mine, UserGroupModel::fromGroupModel(*inviter, QStringLiteral("400"), *inviter->userGroupCreatorDeviceID));
}

// ---- admitting ----

QCoro::Task<> TandrelPageController::processCode(QString text)
{
    // Marks the New User tile busy and disables the tiles until the code is handled.
    m_isAddingDevice = true;
    redraw();
    // Text that yields no code ends at once with a snack bar; otherwise addUserOrDevice clears the
    // busy state.
    if (const auto code = Admission::codeFromText(Admission::CodeScreen::mainPage, text)) {
        co_await addUserOrDevice(*code);
        co_return;
    }
    emit snackBarRequested(QStringLiteral("This code does not seem to belong to Tandrel."));
    m_isAddingDevice = false;
    redraw();
}

QCoro::Task<> TandrelPageController::addUserOrDevice(QString code)
{
    QPointer<TandrelPageController> self(this);
    const Admission::Result result = co_await Admission::admitUser(code, QStringLiteral("-"), TandrelRole::member);
    if (!self)
        co_return;
    bool reload = false;
    switch (result.outcome) {
    case Admission::Outcome::noNetwork:
    case Admission::Outcome::notReserved:
        emit circularSnackBarRequested(kFailedToAddUser);
        break;
    // After an admission the groups are refreshed. If there is still no own user group, this is
    // reported as a failure and nothing is reloaded.
    case Admission::Outcome::admitted:
        co_await GroupUtils::refreshAllGroupsFromApi();
        if (!self)
            co_return;
        if (!GroupUtils::getMyLocalUserGroupModel()) {
            emit snackBarRequested(kFailedToAddUser);
            break;
        }
        // The new device is watched for a full window again, and watching polls the groups until
        // it shows up in a user group.
        m_awaitedDeviceID = result.reservation->deviceID;
        m_watchUntilMs = TimerSource::current().nowMs() + kWatchWindowMs;
        reload = true;
        break;
    // A refused certificate still reloads, and the user is then told it failed.
    case Admission::Outcome::certificateRefused:
        reload = true;
        break;
    }
    if (reload) {
        m_groupsChecked = false;
        co_await updateList();
        if (!self)
            co_return;
        // The outcome message follows the reload, so the list already reflects the result.
        emit circularSnackBarRequested(result.outcome == Admission::Outcome::admitted
                                           ? QStringLiteral("User added successfully")
                                           : kFailedToAddUser);
    }
    // The busy state is cleared on every path that reaches here, the failure cases included.
    m_isAddingDevice = false;
    redraw();
}

// ---- groups ----

bool TandrelPageController::canCreateGroup()
{
    // Besides returning false, a missing device list shows a snack bar.
    if (!AppState::deviceList) {
        emit snackBarRequested(QStringLiteral("Failed to load devices"));
        return false;
    }
    return true;
}

QCoro::Task<bool> TandrelPageController::createGroup(QString name, QList<UserGroupModel> selected)
{
    QPointer<TandrelPageController> self(this);
    const std::optional<GroupModel> group =
        co_await GroupUtils::createAndBroadcastTandrelGroup({}, {}, name, std::move(selected));
    // If the controller was destroyed, the result is still returned but no message or update
    // follows.
    if (!self)
        co_return group.has_value();
    if (!group) {
        emit snackBarRequested(QStringLiteral("Error: A group could not be created"));
        co_return false;
    }
    emit snackBarRequested(QStringLiteral("Group created successfully"));
    // requestUpdate folds into a running pass instead of starting a second one.
    requestUpdate();
    co_return true;
}

// ---- notices ----

void TandrelPageController::checkUserName()
{
    // This only asks for the name; the page decides whether to open the entry.
    if (!fullName())
        emit nameEntryRequested();
}

void TandrelPageController::nameEntered()
{
    // A name given makes the group check possible, so the check is reset and a pass is requested.
    m_groupsChecked = false;
    requestUpdate();
}

QCoro::Task<> TandrelPageController::testDeviceExistsInTandrel()
{
    // A removed device hears of it through "myDeviceWasRemovedFromTandrelNotification".
    co_await ApiCaller::shared().deviceExistsInCurrentTandrel();
}

QCoro::Task<> TandrelPageController::onDeviceRemoved(std::optional<QString> tandrelID)
{
    QPointer<TandrelPageController> self(this);
    // The exit is requested only when the removed network was actually left and the controller
    // still exists.
    const bool left = co_await Utils::exitRemovedTandrel(tandrelID);
    if (left && self)
        emit exitRequested();
}

QCoro::Task<> TandrelPageController::onTandrelJoined()
{
    QPointer<TandrelPageController> self(this);
    // The device tokens are updated before the switcher opens.
    co_await Utils::updateAllDevicesToken();
    if (self)
        emit switcherRequested();
}

QCoro::Task<> TandrelPageController::onCurrentTandrelChanged()
{
    QPointer<TandrelPageController> self(this);
    // Another network: its groups and own user group have not been checked.
    m_groupsChecked = false;
    // The awaited device belonged to the previous network, so watching for it stops.
    m_awaitedDeviceID.reset();
    co_await updateList();
    if (self)
        checkUserName();
}
