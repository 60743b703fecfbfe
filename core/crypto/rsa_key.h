#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <qcorotask.h>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

// An RSA public key. Copies share one OpenSSL key; a default-made key is null.
class RsaPublicKey {
public:
    RsaPublicKey() = default;
    // Takes ownership of `key`; throws TandrelError unless it is an RSA key.
    static RsaPublicKey adopt(EVP_PKEY* key);

    bool isNull() const { return !m_key; }
    EVP_PKEY* pkey() const { return m_key.get(); }
    // Modulus length in bytes (256 for RSA-2048).
    int size() const;
    int bits() const;
    // Big-endian magnitudes.
    QByteArray n() const;
    QByteArray e() const;
    // The same n and e.
    bool operator==(const RsaPublicKey& other) const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

// An RSA private key with its CRT parts. Copies share one OpenSSL key.
class RsaPrivateKey {
public:
    RsaPrivateKey() = default;
    // Takes ownership of `key`; throws TandrelError unless it is an RSA key with private parts.
    static RsaPrivateKey adopt(EVP_PKEY* key);

    bool isNull() const { return !m_key; }
    EVP_PKEY* pkey() const { return m_key.get(); }
    int size() const;
    int bits() const;
    QByteArray n() const;
    QByteArray e() const;
    QByteArray d() const;
    QByteArray p() const;
    QByteArray q() const;
    // A key with n and e only.
    RsaPublicKey publicKey() const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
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
