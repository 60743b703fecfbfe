#pragma once

#include "core/common/json.h"
#include "core/records/signed_tandrel_object.h"
#include "core/records/tandrel_certificate.h"
#include "core/records/wg_config.h"

#include <optional>

// Everything a device knows about its membership in one network.
struct TandrelSetupResponse {
    QString deviceID;
    std::optional<QString> error;
    std::optional<QString> tandrelID;
    std::optional<QString> ipv4;
    std::optional<QString> ipv6;
    std::optional<QString> msg;
    std::optional<QString> ownerID;
    std::optional<QString> prefixIpv6;
    std::optional<QString> rsaPubKey;
    std::optional<WgConfigModel> wgConfig;
    QString name;
    std::optional<SignedTandrelObject> cert;

    static TandrelSetupResponse fromJson(const OJson& j);
    OJson toJson() const;

    // The certificate carried in `cert`, decoded on first use; none without `cert`.
    // Throws TandrelError when `cert` holds no readable certificate.
    const std::optional<TandrelCertificate>& tandrelCertificate() const;
    // The role the certificate gives; owner without a readable certificate.
    TandrelRole role() const;

private:
    mutable std::optional<std::optional<TandrelCertificate>> m_certificate;
};
