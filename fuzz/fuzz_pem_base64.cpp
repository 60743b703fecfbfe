// The readers of keys and encodings that peers and servers hand over: PEM keys, base64 and
// certificates carried in signed objects.
#include "core/crypto/base64.h"
#include "core/crypto/rsa_key.h"
#include "core/records/tandrel_certificate.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    try {
        (void)Utils::parseRsaPublicKeyFromPem(text);
    } catch (const std::exception&) {
    }
    try {
        (void)Utils::parseRsaPrivateKeyFromPEM(text);
    } catch (const std::exception&) {
    }
    try {
        const QByteArray decoded = Utils::base64DecodeBytes(text);
        (void)decoded;
        (void)Utils::base64DecodeString(text);
    } catch (const std::exception&) {
    }
    try {
        (void)Utils::getTandrelCertificateFromCert(SignedTandrelObject{text, text, text});
    } catch (const std::exception&) {
    }
    return 0;
}
