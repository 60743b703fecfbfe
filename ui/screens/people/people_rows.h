#pragma once

#include "core/groups/group_model.h"
#include "core/records/device.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcorotask.h>

// What the people screens (main page, profile and devices, search) show for users and devices.
namespace PeopleRows {

struct UserRow {
    QString groupID;
    QString title;
    QString subtitle;
    QString trailingText;
};

// A user group's row: "You" with "{name} - {role}" for the viewer's own, else its name with
// "Owner" for the user who admitted this device and "Member" for the others; on the right the
// number of its devices.
UserRow userRow(const GroupModel& group, const QString& ownGroupID, const QString& inviterGroupID, qsizetype devices);

// The current network's cached device list with the names people see, through the one
// device-name pass (names opened before are not opened again); kept in the cache too. Empty
// without a list.
QCoro::Task<QList<Device>> namedNetworkDevices();

// The devices of a user group that the network still has, as `network` names them, in the
// group's order; all of the group's own records when no network list is known.
QList<Device> devicesOfUser(const GroupModel& userGroup, const QList<Device>& network, bool networkKnown);

// The name a device row shows: the one the user gave it on this device, else its nickname;
// a device without either (a network's first device has no nickname) is "{user}'s device"
// after the user whose group lists it, else "Unnamed device". And the address under it.
QString deviceTitle(const Device& device, const QString& userName = QString());
QString deviceSubtitle(const Device& device);

} // namespace PeopleRows
