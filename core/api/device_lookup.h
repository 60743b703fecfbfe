#pragma once

#include "core/records/device.h"

#include <QString>
#include <optional>
#include <qcorotask.h>

// Devices of the current network, looked up in the cached device list (AppState::deviceList)
// before the in-network server is asked.
namespace Utils {

// The cached device with that ID; never contacts a server.
std::optional<Device> getUserDeviceById(const QString& deviceID);
// The cached device, else the one the refreshed list holds (one refresh), else none. Never raises.
QCoro::Task<std::optional<Device>> getUpdatedDeviceById(QString deviceID);
// The device's RSA public key (PEM): the cached one, else the server's, which is then kept
// in the cached device. Raises what fails while opening the server's answer.
QCoro::Task<std::optional<QString>> getDeviceRsaPubKey(QString deviceID);

} // namespace Utils
