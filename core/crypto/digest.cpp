#include "core/crypto/digest.h"

#include "core/common/error.h"
#include "core/crypto/evp_handles.h"

#include <openssl/crypto.h>

namespace Evp {

const EVP_MD* sha256()
{
    static const Md md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    return md.get();
}

const EVP_CIPHER* aesCbc(int keyBytes)
{
    static const Cipher aes128(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    static const Cipher aes192(EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr));
    static const Cipher aes256(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    switch (keyBytes) {
    case 16: return aes128.get();
    case 24: return aes192.get();
    case 32: return aes256.get();
    default: return nullptr;
    }
}

} // namespace Evp

namespace Utils {

QByteArray sha256(QByteArrayView bytes)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    if (!Evp::sha256()
        || EVP_Digest(bytes.data(), size_t(bytes.size()), Evp::u8(out.data()), &len, Evp::sha256(), nullptr) != 1
        || len != 32)
        throw TandrelError("SHA-256 failed");
    return out;
}

QString hashText(const QString& text)
{
    return QString::fromLatin1(sha256(text.toUtf8()).toHex());
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

} // namespace Utils
