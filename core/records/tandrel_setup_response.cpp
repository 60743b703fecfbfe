/*
 * Reads and writes a network's setup response and decodes the certificate it carries. The decoded
 * certificate is cached in m_certificate on first use; role() reads through that cache and turns a
 * missing or unreadable certificate into owner.
 */
#include "core/records/tandrel_setup_response.h"

using namespace JsonUtil;

namespace {
// The servers send their error value as a number or a text; it is kept as text.
std::optional<QString> looseText(const OJson& j, const char* key)
{
    // For example, "error": 0 and "error": "0" both give "0", and an object is kept as its compact
    // JSON text.
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return qstr(it->get<std::string>());
    return qstr(it->dump());
}
} // namespace

TandrelSetupResponse TandrelSetupResponse::fromJson(const OJson& j)
{
    requireObject(j, "tandrelSetupResponse");
    TandrelSetupResponse r;
    r.deviceID = reqText(j, "deviceID");
    r.error = looseText(j, "error");
    r.tandrelID = optText(j, "tandrelID");
    r.ipv4 = optText(j, "ipv4");
    r.ipv6 = optText(j, "ipv6");
    r.msg = optText(j, "msg");
    r.ownerID = optText(j, "ownerID");
    r.prefixIpv6 = optText(j, "prefixIpv6");
    r.rsaPubKey = optText(j, "rsaPubKey");
    // A null or absent wgConfig or cert means none, which matches the null that toJson writes for
    // them.
    if (auto it = j.find("wgConfig"); it != j.end() && !it->is_null())
        r.wgConfig = WgConfigModel::fromJson(*it);
    // An absent name becomes empty text and is written back as "" rather than null.
    r.name = optText(j, "name").value_or(QString());
    if (auto it = j.find("cert"); it != j.end() && !it->is_null())
        r.cert = SignedTandrelObject::fromJson(*it);
    return r;
}

OJson TandrelSetupResponse::toJson() const
{
    OJson j;
    j["deviceID"] = str(deviceID);
    j["error"] = text(error);
    j["tandrelID"] = text(tandrelID);
    j["ipv4"] = text(ipv4);
    j["ipv6"] = text(ipv6);
    j["msg"] = text(msg);
    j["ownerID"] = text(ownerID);
    j["prefixIpv6"] = text(prefixIpv6);
    j["rsaPubKey"] = text(rsaPubKey);
    j["wgConfig"] = wgConfig ? wgConfig->toJson() : OJson(nullptr);
    j["name"] = str(name);
    j["cert"] = cert ? cert->toJson() : OJson(nullptr);
    return j;
}

const std::optional<TandrelCertificate>& TandrelSetupResponse::tandrelCertificate() const
{
    // The outer optional records whether decoding has been done, and the inner one whether there
    // is a certificate. Without cert, an empty inner value is cached. If decoding throws, nothing
    // is cached, so the next call decodes again and throws again.
    if (!m_certificate) {
        if (cert)
            m_certificate = Utils::getTandrelCertificateFromCert(*cert);
        else
            m_certificate = std::optional<TandrelCertificate>();
    }
    return *m_certificate;
}

TandrelRole TandrelSetupResponse::role() const
{
    try {
        // Both a missing certificate and an unreadable one fall through to owner; only a decoded
        // certificate gives its own role.
        if (const auto& certificate = tandrelCertificate())
            return certificate->role;
    } catch (const std::exception&) {
        // An unreadable certificate counts as none.
    }
    return TandrelRole::owner;
}
