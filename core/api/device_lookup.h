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

// Any device can name any sender to this device's endpoint, so asking the server is bounded:
// a device the server said does not exist is not asked about again for a while, and at most
// so many look-ups go out per minute.
inline constexpr qint64 kUnknownDeviceMemoryMs = 10 * 60 * 1000;
inline constexpr int kKeyLookupsPerMinute = 30;
inline constexpr int kUnknownDevicesRemembered = 512;

struct DeviceKeyLookup {
    enum class Outcome {
        found,
        unknownDevice, // the server says there is no such device in the current network
        unavailable,   // no answer now (no network, server unreachable, look-ups used up)
    };
    Outcome outcome = Outcome::unavailable;
    std::optional<QString> key;
};
// getDeviceRsaPubKey that tells why there is no key.
QCoro::Task<DeviceKeyLookup> lookUpDeviceRsaPubKey(QString deviceID);

} // namespace Utils
