/*
 * Switches, renames and leaves the networks this device belongs to, keeping AppState, the stored
 * records, the tunnel and the device endpoint in step. After each await, a coroutine checks
 * whether the current network is still the one it began with, and leaves the remaining work to a
 * later switch if not. One remembered network ID guards a leave, so a second leave or removal
 * notice for that network while it runs does nothing. Failures of the tunnel, the device removal
 * and the record updates are caught and logged.
 */
#include "core/state/network_switch.h"

#include "core/api/api_caller.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/error.h"
#include "core/groups/group_changes.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/tunnel/tunnel.h"

#include <QFile>

namespace Utils {

namespace {

// The network whose leave is running.
std::optional<QString>& leaving()
{
    // A function-local static, so there is one slot for the process. It holds one network ID at a
    // time, set and cleared by leaveCurrentTandrel around its awaits.
    static std::optional<QString> id;
    return id;
}

// Sets AppState::serverAddress from the record. A non-empty stored prefix gets "::1" appended:
// "fd12:3456:789a:0" gives "fd12:3456:789a:0::1". Otherwise the address comes from the WireGuard
// configuration, and with neither there is no address.
void pointApiAt(const Tandrel& record)
{
    const TandrelSetupResponse& setup = record.tandrelSetupResponse;
    try {
        if (setup.prefixIpv6 && !setup.prefixIpv6->isEmpty())
            AppState::serverAddress = *setup.prefixIpv6 + QStringLiteral("::1");
        else if (setup.wgConfig)
            saveServerAddress(*setup.wgConfig);
        else
            AppState::serverAddress.reset(); // never the previous network's server
    } catch (const std::exception& e) {
        log(e);
        // saveServerAddress throws when the configuration has no IPv6 address; clearing here
        // leaves no stale address behind.
        AppState::serverAddress.reset();
    }
}

} // namespace

// The record is a by-value parameter, so the coroutine frame keeps its own copy across the awaits
// below.
QCoro::Task<bool> switchToTandrel(Tandrel record)
{
    if (!record.tandrelID || record.tandrelID->isEmpty())
        co_return false;
    co_await TandrelNotificationListener::instance().stopServers();
    saveCurrentTandrel(record);
    // The cached lists belong to the previous network and are dropped before any await.
    AppState::deviceList.reset();
    AppState::allGroups.clear();
    pointApiAt(record);
    if (const auto& config = record.tandrelSetupResponse.wgConfig) {
        try {
            co_await startTunnelWithConfig(*config);
        } catch (const std::exception& e) {
            // A tunnel failure is only logged; the device and group fetches still run.
            log(e);
        }
        // Another switch may have followed while the tunnel came up; it does the rest.
        if (AppState::currentTandrelID() != record.tandrelID)
            co_return true;
        // The devices first: a user group made for this network on first use lists this device.
        co_await ApiCaller::shared().getDeviceList(record.tandrelSetupResponse);
        // Checked after each await. Once a later switch has changed the current ID, this one
        // returns true without posting the change notification.
        if (AppState::currentTandrelID() != record.tandrelID)
            co_return true;
        co_await GroupUtils::refreshAllGroupsFromApi();
        if (AppState::currentTandrelID() == record.tandrelID)
            co_await TandrelNotificationListener::instance().startServer();
    }
    // Also reached without a WireGuard configuration: then there is no tunnel, fetch or endpoint
    // start, but the record is current.
    AppNotifier::shared().notifyCurrentTandrelWasChanged();
    co_return true;
}

bool renameCurrentTandrel(const QString& friendlyName)
{
    const auto& current = AppState::userCurrentTandrel();
    if (!current || !current->tandrelID || current->tandrelID->isEmpty())
        return false;
    // Works on a copy, written both as current and under its ID so the two stored records agree.
    Tandrel record = *current;
    record.friendlyName = friendlyName;
    // && short-circuits, so a failed current save skips the map write. The notification is posted
    // either way.
    const bool saved = saveCurrentTandrel(record) && saveTandrelForTandrelID(record, *record.tandrelID);
    AppNotifier::shared().notifyTandrelFriendyNameWasChanged();
    return saved;
}

QCoro::Task<bool> removeDeviceFromCurrentTandrel()
{
    const std::optional<Tandrel> current = AppState::userCurrentTandrel();
    if (!current || !current->deviceID || current->deviceID->isEmpty())
        co_return false;
    try {
        // The server's answer is the result; a thrown error counts as false.
        co_return co_await ApiCaller::shared().removeDeviceSelf(*current);
    } catch (const std::exception& e) {
        log(e);
    }
    co_return false;
}

QCoro::Task<> takeDownTunnel(QString tandrelID)
{
    try {
        // Any stop error is logged first, so the configuration file is deleted even when the stop
        // failed.
        co_await stopTunnel(tandrelID);
    } catch (const std::exception& e) {
        log(e);
    }
    const QString path = wgConfigFilePath(tandrelID);
    // A missing file is fine; only a failed delete of an existing file is logged.
    if (QFile::exists(path) && !QFile::remove(path))
        log(QStringLiteral("Could not delete the tunnel configuration %1").arg(path));
}

QCoro::Task<LeaveOutcome> leaveCurrentTandrel()
{
    LeaveOutcome outcome;
    const std::optional<Tandrel> record = AppState::userCurrentTandrel();
    // Gives ran == false when there is no current ID or this same ID is already being left.
    if (!record || !record->tandrelID || record->tandrelID->isEmpty() || leaving() == record->tandrelID)
        co_return outcome;
    const QString tandrelID = *record->tandrelID;
    // Set before the first await, so removal notices arriving during the leave see it and skip.
    leaving() = tandrelID;
    outcome.ran = true;
    outcome.displayName = record->displayName();

    // Only reported: the local leave goes on whatever the server answered.
    outcome.serverAgreed = co_await removeDeviceFromCurrentTandrel();
    co_await takeDownTunnel(tandrelID);
    try {
        // Someone else may have moved on from this network meanwhile; the rest is theirs then.
        if (AppState::currentTandrelID() == tandrelID)
            switchToNextTandrel();
        else if (AppState::userTandrelMap.contains(tandrelID))
            removeTandrelForTandrelID(tandrelID);
    } catch (const std::exception& e) {
        log(e);
    }
    // Cleared only after the record work, so until then exitRemovedTandrel leaves this network
    // alone.
    leaving().reset();
    co_return outcome;
}

QCoro::Task<bool> exitRemovedTandrel(std::optional<QString> tandrelID)
{
    // Read before any await. A missing tandrelID means the current network.
    const std::optional<QString> current = AppState::currentTandrelID();
    if (!tandrelID)
        tandrelID = current;
    if (!tandrelID || tandrelID->isEmpty())
        co_return false;
    if (tandrelID != current) {
        // A notice about a network left behind: only its record and tunnel go.
        if (AppState::userTandrelMap.contains(*tandrelID) && leaving() != tandrelID) {
            removeTandrelForTandrelID(*tandrelID);
            co_await takeDownTunnel(*tandrelID);
        }
        co_return false;
    }
    // leaveCurrentTandrel applies its own guard, so a notice for a network already being left
    // gives false.
    const LeaveOutcome outcome = co_await leaveCurrentTandrel();
    co_return outcome.ran;
}

} // namespace Utils
