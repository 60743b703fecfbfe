#pragma once

#include "core/common/json.h"
#include "core/records/device.h"
#include "core/records/signed_tandrel_object.h"
#include "core/records/tandrel_role.h"

#include <optional>

struct TandrelInviter {
    QString name;
    QString userGroupID;
    QString deviceID;
    std::optional<QString> groupRsaEncryptedPassword; // owner role only
    std::optional<QString> groupContent;              // owner role only

    static TandrelInviter fromJson(const OJson& j);
    OJson toJson() const;
};

struct TandrelCertificate {
    QString deviceID;
    QString tandrelID;
    TandrelRole role = TandrelRole::device;
    std::optional<TandrelInviter> inviter;
    QString notBeforeMiliUnixtime;
    QString passwordToUse; // RSA-sealed for the certified device

    static TandrelCertificate fromJson(const OJson& j);
    OJson toJson() const;
};

namespace Utils {
// Reads the certificate carried by a signed object; checks neither hash nor signature.
// Throws TandrelError when the data is not base64, not JSON or lacks a required member.
TandrelCertificate getTandrelCertificateFromCert(const SignedTandrelObject& cert);
TandrelCertificate getTandrelCertificateFromCert(const DeviceCertificate& cert);
QString getDeviceIDFromCert(const SignedTandrelObject& cert);
QString getPasswordFromCert(const SignedTandrelObject& cert);
} // namespace Utils
