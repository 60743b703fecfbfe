#pragma once

#include "core/crypto/secure_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace detail {
// One OpenSSL key and the operation contexts made for it once (creating a context per call
// costs more than the public-key operations themselves); the contexts are used under a lock.
struct RsaKeyHolder;
} // namespace detail

// An RSA public key. Copies share one OpenSSL key; a default-made key is null.
class RsaPublicKey {
public:
    RsaPublicKey() = default;
    // Takes ownership of `key`; throws TandrelError unless it is an RSA key.
    static RsaPublicKey adopt(EVP_PKEY* key);

    bool isNull() const { return !m_key; }
    EVP_PKEY* pkey() const;
    // Modulus length in bytes (256 for RSA-2048).
    int size() const;
    int bits() const;
    // Big-endian magnitudes.
    QByteArray n() const;
    QByteArray e() const;
    // The same n and e.
    bool operator==(const RsaPublicKey& other) const;

    // PKCS#1 v1.5 (type 2) encryption of one block; throws TandrelError.
    QByteArray encryptBlock(QByteArrayView plain) const;
    // What a PKCS#1 v1.5 (type 1) signature block carries; none when it does not unpad.
    std::optional<QByteArray> recoverSignedBlock(QByteArrayView signature) const;

private:
    std::shared_ptr<detail::RsaKeyHolder> m_key;
};

// An RSA private key with its CRT parts. Copies share one OpenSSL key.
class RsaPrivateKey {
public:
    RsaPrivateKey() = default;
    // Takes ownership of `key`; throws TandrelError unless it is an RSA key with private parts.
    static RsaPrivateKey adopt(EVP_PKEY* key);

    bool isNull() const { return !m_key; }
    EVP_PKEY* pkey() const;
    int size() const;
    int bits() const;
    QByteArray n() const;
    QByteArray e() const;
    QByteArray d() const;
    QByteArray p() const;
    QByteArray q() const;
    // A key with n and e only.
    RsaPublicKey publicKey() const;

    // Removes PKCS#1 v1.5 (type 2) padding from a decrypted block; throws TandrelError.
    SecureBytes decryptBlock(QByteArrayView block) const;
    // RSASSA-PKCS1-v1_5 signature over a SHA-256 digest; throws TandrelError.
    QByteArray signSha256Digest(QByteArrayView digest) const;

private:
    std::shared_ptr<detail::RsaKeyHolder> m_key;
};

struct RsaKeyPair {
    RsaPublicKey publicKey;
    RsaPrivateKey privateKey;
    bool isNull() const { return publicKey.isNull() || privateKey.isNull(); }
};

namespace Utils {

// RSA-2048 with e = 65537, p the larger prime and d = e^-1 mod (p-1)(q-1). Blocks for a
// noticeable time: the application calls generateRSAKeyPair instead.
RsaKeyPair createRSAKeyPair();
// createRSAKeyPair on a worker thread; the event loop keeps running meanwhile.
QCoro::Task<RsaKeyPair> generateRSAKeyPair();

// PKCS#1 RSAPublicKey in one base64 line between the "RSA PUBLIC KEY" armour lines,
// joined by CR LF, no line break at the end.
QString rsaPublicKeyToPem(const RsaPublicKey& key);
// PKCS#1 RSAPrivateKey in 64-character base64 lines under the "PRIVATE KEY" armour,
// every line ending in LF.
QString rsaPrivateKeyToPem(const RsaPrivateKey& key);
// The private-key text around DER bytes.
QString _encodeDERtoPEM(QByteArrayView der);

// Both accept PKCS#1 or the wrapped form (SubjectPublicKeyInfo, PKCS#8), the usual armour
// lines or none, and ignore blanks, CR and LF anywhere. Throw TandrelError on anything else.
RsaPrivateKey parseRsaPrivateKeyFromPEM(const QString& text);
RsaPublicKey parseRsaPublicKeyFromPem(const QString& text);

} // namespace Utils
