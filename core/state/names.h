#pragma once

#include "core/records/device.h"
#include "core/records/tandrel_certificate.h"

#include <QString>
#include <optional>
#include <qcorotask.h>

namespace Utils {

std::optional<QString> getUserFullName();
bool saveUserFullName(const QString& name);

// Names the user gave to devices, kept under "deviceNamesKey".
void loadUserDeviceNames();
// An empty map is not written: the stored names stay as they were.
void saveUserDeviceNames();
QString getUserSavedDeviceName(const Device& device);
bool isThisMyDevice(const Device& device);
// The name to show for a device, also kept in its decryptedNickname: this device by the
// user's full name, another by its nickname opened with the own user group's password or a
// certificate password; "Encrypted device name" when none opens it. The device must outlive
// the call.
QCoro::Task<QString> getDeviceDecryptedName(Device& device);

// What opening device names needs, worked out once for many devices: the current network's
// certificate and its password (an RSA decryption), or the stored certificate passwords.
struct DeviceNameKeys {
    std::optional<TandrelCertificate> certificate;
    std::optional<QString> certPassword;
    bool failed = false; // then every name reads "Encrypted device name"
};
QCoro::Task<DeviceNameKeys> prepareDeviceNameKeys();
// getDeviceDecryptedName with the keys at hand: no waiting, no store reads.
QString openDeviceName(Device& device, const DeviceNameKeys& keys);

// Initials of a network name for the switcher.
QString getInitials(const QString& name, int count);
// "{a}||{b}" names a pair; the side that is not this device names the other party.
QString getUserNameFromGroupName(const QString& name);

} // namespace Utils
