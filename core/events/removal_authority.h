#pragma once

#include "core/records/device.h"
#include "core/records/tandrel_role.h"

#include <QList>
#include <QString>
#include <optional>

// Who may remove a device from a network, judged as the server judges it, from the
// certificates in a device list: a device may remove itself and the other devices of its
// user, an owner's device any device, a group manager's any device but an owner's.
namespace Utils {

// A device's place in the network: its user (the user's first device, the one whose
// certificate is not an owner-role certificate from another device) and that user's role.
struct DeviceStanding {
    QString userDeviceID;
    TandrelRole role = TandrelRole::device;
};

// The standing of `deviceID` in `devices` of network `tandrelID`; none when it is not in the
// list. A device without a certificate is the network owner's; one whose certificate does not
// hold (not its own, not for this network, not signed by the inviting device in the list, or
// a role its inviter could not give) stands for itself alone, without rights.
std::optional<DeviceStanding> deviceStanding(const QString& deviceID, const QList<Device>& devices,
                                             const QString& tandrelID);

// Whether `signerID` may remove `removedID`. A removed device that is not in the list (it left
// already) counts as no owner's.
bool mayRemoveDevice(const QString& signerID, const QString& removedID, const QList<Device>& devices,
                     const QString& tandrelID);

// The rule itself, however the two standings were found (here from verified certificates, on
// the screens from the lists this device holds): any device of the remover's own user, for an
// owner's device any device, for a group manager's any but an owner's. A removed device of
// unknown standing counts as no owner's.
bool mayRemoveDevice(const DeviceStanding& remover, const std::optional<DeviceStanding>& removed);

} // namespace Utils
