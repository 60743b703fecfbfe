#pragma once

#include "core/common/json.h"
#include "core/records/signed_tandrel_object.h"

#include <QList>
#include <optional>

struct DeviceInfo {
    std::optional<QString> name;

    static DeviceInfo fromJson(const OJson& j);
    OJson toJson() const;
};

// One device of the current network.
struct Device {
    QString deviceID;
    std::optional<DeviceInfo> deviceInfo;
    std::optional<QString> ipv4;
    std::optional<QString> ipv6;
    std::optional<QString> nickname;          // sealed by the device that admitted it
    std::optional<QString> decryptedNickname; // filled locally, never sent by the server
    bool isUser = false;                      // set locally for the entry standing for a user
    std::optional<QString> rsaPubKey;
    std::optional<QString> wgPubKey;
    std::optional<SignedTandrelObject> cert;
    bool isOwnDevice = false; // in memory only

    // Reads the eight server keys.
    static Device fromJson(const OJson& j);
    // Writes all ten keys.
    OJson toJson() const;
};

struct DeviceList {
    QList<Device> devices;
    qint64 error = 0;
    QString msg;

    static DeviceList fromJson(const OJson& j);
    OJson toJson() const;
};
