#pragma once

#include "core/common/json.h"
#include "core/records/signed_tandrel_object.h"

#include <QByteArray>
#include <QList>
#include <optional>

// A device's certificate as device lists and user groups carry it, held as UTF-8: its texts
// are base64 and hex, and a network's lists hold thousands of certificates of several KB.
// Converts to and from the signed object it is.
struct DeviceCertificate {
    QByteArray data;
    QByteArray dataHash;
    QByteArray signature;

    DeviceCertificate() = default;
    DeviceCertificate(const SignedTandrelObject& cert); // NOLINT: stands in for one
    SignedTandrelObject toSigned() const;
    operator SignedTandrelObject() const { return toSigned(); } // NOLINT

    // The rules and key order of SignedTandrelObject's JSON form.
    static DeviceCertificate fromJson(const OJson& j);
    OJson toJson() const;
    bool operator==(const DeviceCertificate&) const = default;
};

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
    std::optional<DeviceCertificate> cert;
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
