#include "core/crypto/curve.h"

#include "core/common/error.h"
#include "core/crypto/base64.h"
#include "core/crypto/evp_handles.h"
#include "core/crypto/random_code.h"
#include "core/crypto/secure_bytes.h"
#include "core/store/base58.h"

#include <openssl/err.h>

namespace Utils {

namespace {
constexpr int kKeySize = 32;

Evp::Pkey privateKeyOf(QByteArrayView scalar)
{
    if (scalar.size() != kKeySize)
        throw TandrelError("An X25519 key must be 32 bytes");
    Evp::Pkey key(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, Evp::u8(scalar.data()), kKeySize));
    if (!key) {
        ERR_clear_error();
        throw TandrelError("Invalid X25519 private key");
    }
    return key;
}
} // namespace

QByteArray x25519(QByteArrayView scalar, QByteArrayView u)
{
    Evp::Pkey own = privateKeyOf(scalar);
    if (u.size() != kKeySize)
        throw TandrelError("An X25519 key must be 32 bytes");
    Evp::Pkey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, Evp::u8(u.data()), kKeySize));
    Evp::PkeyCtx ctx(own ? EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr) : nullptr);
    QByteArray out(kKeySize, Qt::Uninitialized);
    size_t len = kKeySize;
    // OpenSSL refuses an all-zero result, which only a low-order point gives.
    if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1
        || EVP_PKEY_derive(ctx.get(), Evp::u8(out.data()), &len) != 1 || len != size_t(kKeySize)) {
        ERR_clear_error();
        cleanse(out);
        throw TandrelError("X25519 key agreement failed");
    }
    return out;
}

QByteArray x25519PublicKey(QByteArrayView privateKey)
{
    Evp::Pkey key = privateKeyOf(privateKey);
    QByteArray out(kKeySize, Qt::Uninitialized);
    size_t len = kKeySize;
    if (EVP_PKEY_get_raw_public_key(key.get(), Evp::u8(out.data()), &len) != 1 || len != size_t(kKeySize)) {
        ERR_clear_error();
        throw TandrelError("X25519 public key derivation failed");
    }
    return out;
}

WireGuardKeyModel generateWireGuardKeyPair()
{
    SecureBytes key(kKeySize);
    secureRandomBytes(key.data(), kKeySize);
    key.data()[0] &= 248;
    key.data()[31] &= 127;
    key.data()[31] |= 64;
    QByteArray encoded = QByteArray(key.constData(), kKeySize).toBase64();
    WireGuardKeyModel model{QString::fromLatin1(encoded), QString::fromLatin1(x25519PublicKey(key.view()).toBase64())};
    cleanse(encoded);
    return model;
}

QString getSharedKeyFromCurve(const QString& privateKey, const QString& publicKey)
{
    SecureBytes scalar = SecureBytes::take(base64DecodeBytes(privateKey));
    const QByteArray u = base64DecodeBytes(publicKey);
    if (scalar.size() != kKeySize || u.size() != kKeySize)
        throw TandrelError("An X25519 key must be 32 bytes");
    QByteArray shared = x25519(scalar.view(), u);
    QByteArray encoded = shared.toBase64();
    cleanse(shared);
    QString sharedText = QString::fromLatin1(encoded);
    cleanse(encoded);
    QString key = base58EncodeString(sharedText);
    cleanse(sharedText);
    if (key.size() < 32)
        key = key.leftJustified(32, QLatin1Char('0'));
    key.truncate(32);
    return key;
}

} // namespace Utils
