#pragma once

#include "core/events/removal_authority.h"
#include "core/groups/group_model.h"
#include "core/records/device.h"
#include "core/records/tandrel_role.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <qcorotask.h>

// Taking devices out of the current network, and who may do it.
namespace Utils {

// The removal rule (Utils::mayRemoveDevice, the one the event processor judges notices by)
// applied to the current network as the lists this device holds describe it, for the screens:
// a user is a user group (a device belongs to the group that lists it or that it created; one
// in no group stands alone) and its first device is the group's creator; the user's role is the
// one that device's certificate carries (none: the network owner's). Certificates are read, not
// verified: this decides what to offer, the server decides what happens. Built once per list;
// asking costs no decryption.
class RemovalRights {
public:
    // From AppState: the viewer's role, own user group, own device and the network's owner
    // (the setup response's, else the first device of the one user without a certificate).
    static RemovalRights current(const QList<GroupModel>& userGroups, const QList<Device>& devices);
    RemovalRights(DeviceStanding viewer, QString ownDeviceID, QString networkOwnerDeviceID,
                  const QList<GroupModel>& userGroups, const QList<Device>& devices);

    // The viewer's user and that user's role (the certificate of the user's first device;
    // AppState's role when the user group is not listed).
    const DeviceStanding& viewer() const { return m_viewer; }
    DeviceStanding standingOf(const Device& device) const;
    // Never this device (it leaves instead) nor the network owner's first device (the server
    // keeps it); otherwise the rule.
    bool mayRemove(const Device& device) const;
    // Every device of the user group may be removed.
    bool mayRemoveAll(const GroupModel& userGroup) const;
    bool isNetworkOwnerDevice(const QString& deviceID) const
    {
        return !deviceID.isEmpty() && deviceID == m_networkOwnerDeviceID;
    }

private:
    DeviceStanding m_viewer;
    QString m_ownDeviceID;
    QString m_networkOwnerDeviceID;
    QHash<QString, QString> m_userOfDevice; // device ID to its user's first device
    QHash<QString, TandrelRole> m_roleOfUser;
};

enum class RemovalOutcome {
    removed,   // the server took it out
    refused,   // the server said no (or could not be reached): nothing changed
    noNetwork, // no current network with its setup response
};

// Removes another device from the current network. The in-network server is asked first; only
// when it agrees does the device leave the cached device list and the user group listing it
// (its content updated where this device may), and are the other devices and the removed one
// told. Those notices run on after this returns.
QCoro::Task<RemovalOutcome> removeDeviceFromTandrel(Device device);

} // namespace Utils
