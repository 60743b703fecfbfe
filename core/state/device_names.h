#pragma once

#include "core/records/device.h"
#include "core/records/tandrel_certificate.h"

#include <QList>
#include <optional>
#include <qcorotask.h>

namespace Utils {

// The names people see for the devices of a freshly fetched list of the current network, and
// which of them belong to this user (`isOwnDevice`) or stand for a user (`isUser`). With a
// certificate, the admitting device shows as its user and devices named after that user (or
// not openable) as "{inviter}'s device"; names of the form "user|{name}" mark users and
// "{this device}|{name}" loses its prefix. Names opened before for the same network, device
// and sealed name are taken over instead of opened again, and one that did not open is tried
// again only with other keys. Gives the updated copy; works in slices of a few milliseconds
// so a long list never holds up the event loop for long.
QCoro::Task<QList<Device>> nameDevices(QList<Device> devices, std::optional<TandrelCertificate> certificate);

// Forgets the names opened so far (a different user or network takes over).
void forgetOpenedDeviceNames();

} // namespace Utils
