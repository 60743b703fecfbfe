#pragma once

#include "core/records/tandrel.h"

#include <QString>
#include <optional>
#include <qcorotask.h>

// Moving between the networks this device belongs to: switching, renaming, leaving, and the
// exit after the device was removed. Failures never escape: they are logged.
namespace Utils {

// Makes `record` current: the device endpoint stops first (awaited), the record is stored as
// current, the cached device and group lists are dropped and the API points at the new
// network's server (from its prefix, else its configuration). With a WireGuard
// configuration its tunnel comes up, its devices and groups are fetched and the endpoint
// starts again.
// Other networks' tunnels stay. Posts "currentTandrelWasChangedNotification". False without
// a network ID.
QCoro::Task<bool> switchToTandrel(Tandrel record);

// Sets the current network's display name (local only) and posts
// "tandrelFriendyNameWasChangedNotification"; false without a current network ID.
bool renameCurrentTandrel(const QString& friendlyName);

// Tells the public server this device leaves the current network ("device/remove/self").
// False without a current network, setup response or own device ID, or when it failed.
QCoro::Task<bool> removeDeviceFromCurrentTandrel();

// Takes a network's tunnel down and deletes its WireGuard configuration file (it holds the
// device's private key).
QCoro::Task<> takeDownTunnel(QString tandrelID);

struct LeaveOutcome {
    bool ran = false;          // false: no current network, or it is being left already
    bool serverAgreed = false; // the public server took the removal
    QString displayName;       // the left network's, for messages
};

// Leaves the current network: tells the server (whatever it answers, the device leaves),
// takes the tunnel down, deletes its configuration and switches to the next network (none
// left: all stored data goes). One leave per network at a time.
QCoro::Task<LeaveOutcome> leaveCurrentTandrel();

// This device was removed from `tandrelID` (none: the current network). Acts only when that
// network is current and not being left already, so repeated notices run the exit once and
// never touch another network that became current. A removed network that is not current is
// just forgotten. True when the current network was left.
QCoro::Task<bool> exitRemovedTandrel(std::optional<QString> tandrelID);

} // namespace Utils
