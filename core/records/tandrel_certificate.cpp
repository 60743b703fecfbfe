/*
 * Reads and writes the certificate and inviter records, and decodes a certificate from a signed
 * object or a device certificate. Decoding goes from base64 to text, from text to JSON, and from
 * JSON to TandrelCertificate, and any step can throw.
 */
#include "core/records/tandrel_certificate.h"

#include "core/crypto/base64.h"

using namespace JsonUtil;

TandrelInviter TandrelInviter::fromJson(const OJson& j)
{
    requireObject(j, "inviter");
    return {reqText(j, "name"), reqText(j, "userGroupID"), reqText(j, "deviceID"),
            optText(j, "groupRsaEncryptedPassword"), optText(j, "groupContent")};
}

OJson TandrelInviter::toJson() const
{
    OJson j;
    j["name"] = str(name);
    j["userGroupID"] = str(userGroupID);
    j["deviceID"] = str(deviceID);
    j["groupRsaEncryptedPassword"] = text(groupRsaEncryptedPassword);
    j["groupContent"] = text(groupContent);
    return j;
}

TandrelCertificate TandrelCertificate::fromJson(const OJson& j)
{
    requireObject(j, "certificate");
    TandrelCertificate c;
    c.deviceID = reqText(j, "deviceID");
    c.tandrelID = reqText(j, "tandrelID");
    // A missing role reads as empty text, which fromNameString turns into device, as it does any
    // role name it does not know.
    c.role = TandrelRoles::fromNameString(optText(j, "role").value_or(QString()));
    auto inviter = j.find("inviter");
    // A null inviter counts as none, which matches the null that toJson writes when there is no
    // inviter.
    if (inviter != j.end() && !inviter->is_null())
        c.inviter = TandrelInviter::fromJson(*inviter);
    c.notBeforeMiliUnixtime = reqText(j, "notBeforeMiliUnixtime");
    c.passwordToUse = reqText(j, "passwordToUse");
    return c;
}

OJson TandrelCertificate::toJson() const
{
    OJson j;
    j["deviceID"] = str(deviceID);
    j["tandrelID"] = str(tandrelID);
    j["role"] = str(TandrelRoles::toString(role));
    // The role is written as its name text, which fromNameString reads back as the same role.
    j["inviter"] = inviter ? inviter->toJson() : OJson(nullptr);
    j["notBeforeMiliUnixtime"] = str(notBeforeMiliUnixtime);
    j["passwordToUse"] = str(passwordToUse);
    return j;
}

namespace Utils {

TandrelCertificate getTandrelCertificateFromCert(const SignedTandrelObject& cert)
{
    return TandrelCertificate::fromJson(JsonUtil::parse(base64DecodeString(cert.data)));
}

TandrelCertificate getTandrelCertificateFromCert(const DeviceCertificate& cert)
{
    // This path decodes to bytes and passes them through strictUtf8 before parsing, while the
    // signed-object path uses base64DecodeString.
    return TandrelCertificate::fromJson(JsonUtil::parse(strictUtf8(base64DecodeAscii(cert.data))));
}

QString getDeviceIDFromCert(const SignedTandrelObject& cert)
{
    // Each helper decodes and parses the whole certificate again, so a caller that needs several
    // fields should decode it once.
    return getTandrelCertificateFromCert(cert).deviceID;
}

QString getPasswordFromCert(const SignedTandrelObject& cert)
{
    return getTandrelCertificateFromCert(cert).passwordToUse;
}

} // namespace Utils
