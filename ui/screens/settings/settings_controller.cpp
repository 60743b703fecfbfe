/*
 * Backs the settings screen with state and actions but no widgets. It tracks the loading of the
 * user's own group, runs the full reset and quitting, and relays notification-centre events as
 * signals. open() must be called to subscribe and start the first load; the destructor drops the
 * subscriptions. Its coroutines hold a QPointer to this, so work that finishes after the
 * controller is gone emits nothing through it.
 */
#include "ui/screens/settings/settings_controller.h"

#include "core/common/bounded_wait.h"
#include "core/events/event_delivery.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_reset.h"
#include "core/state/app_state.h"
#include "core/state/network_switch.h"
#include "core/tunnel/tunnel.h"

#include <QPointer>

#include <vector>

SettingsController::SettingsController(QObject* parent)
    : QObject(parent)
{
}

SettingsController::~SettingsController()
{
    NotificationCenter::shared().unsubscribe(this);
}

void SettingsController::open()
{
    auto& center = NotificationCenter::shared();
    // A changed name refreshes the screen and reloads the group.
    center.subscribe(NotificationName::tandrelFriendyNameWasChanged, this, [this](const std::any&) {
        emit changed();
        loadUserGroupModel();
    });
    center.subscribe(NotificationName::tandrelWasJoined, this, [this](const std::any&) {
        QPointer<SettingsController> self(this);
        // The coroutine is a lambda that takes self as a parameter. Parameters are copied into the
        // coroutine frame, whereas captures of the temporary lambda would dangle after the first
        // suspension.
        [](QPointer<SettingsController> self) -> QCoro::Task<> {
            co_await Utils::updateAllDevicesToken();
            if (self)
                emit self->switcherRequested();
        }(self);
    });
    center.subscribe(NotificationName::currentTandrelWasChanged, this,
                     [this](const std::any&) { emit onboardingRequested(); });
    loadUserGroupModel();
}

QString SettingsController::roleText() const
{
    return GroupUtils::getTandrelRoleText();
}

QCoro::Task<> SettingsController::loadUserGroupModel()
{
    QPointer<SettingsController> self(this);
    // The flag is raised before any wait, so "Profile and devices" shows its spinner during the
    // load.
    m_loadingGroup = true;
    emit changed();
    std::optional<GroupModel> loaded;
    try {
        const std::optional<UserGroupModel> mine = GroupUtils::getMyPublicGroupModel();
        // Loads only when the user has a public group with an ID. Otherwise `loaded` stays empty
        // and the previous m_userGroup is kept.
        if (mine && mine->groupID)
            loaded = co_await GroupUtils::getGroupModelByID(*mine->groupID);
    } catch (const std::exception& e) {
        // A failure is logged; the flag is still cleared below and the previous group kept.
        Utils::log(e);
    }
    if (!self)
        co_return;
    m_loadingGroup = false;
    if (loaded)
        m_userGroup = std::move(loaded);
    emit changed();
}

QCoro::Task<> SettingsController::reset()
{
    // m_resetting is never cleared, so a second call returns at once.
    if (m_resetting)
        co_return;
    QPointer<SettingsController> self(this);
    m_resetting = true;
    emit changed();

    // The server hears first that this device leaves (and tells the others), as long as it
    // answers in time; the device is reset here in every case.
    const auto& current = AppState::userCurrentTandrel();
    if (current && current->deviceID && !current->deviceID->isEmpty()) {
        // The single server step is put in a list so that awaitAllWithin bounds it at
        // kResetServerWaitMs. On a timeout the reset goes on.
        std::vector<QCoro::Task<>> steps;
        steps.push_back([]() -> QCoro::Task<> {
            if (!co_await Utils::removeDeviceFromCurrentTandrel())
                Utils::log(QStringLiteral("Reset: the server did not confirm that this device left"));
        }());
        if (!co_await awaitAllWithin(std::move(steps), kResetServerWaitMs))
            Utils::log(QStringLiteral("Reset: the server did not answer in time; resetting this device anyway"));
    }
    // Emitted whether the server answered or not, so the dialog closes either way.
    if (self)
        emit resetServerStepDone();

    co_await Utils::removeAllTunnels(kResetTunnelWaitMs);
    // Stored data is wiped only once the tunnel step has returned.
    Utils::wipeStoredData();
    if (self)
        emit circularSnackBarRequested(quittingMessage);
    // The program quits even if the controller was destroyed during the waits.
    Utils::quitApplicationAfter(kQuitDelayMs);
}

void SettingsController::quit()
{
    // Not waited for: a connector that hangs must not keep the program alive.
    Utils::stopTunnel();
    emit circularSnackBarRequested(quittingMessage);
    Utils::quitApplicationAfter(kQuitDelayMs);
}
