#pragma once

#include "core/records/signed_tandrel_object.h"

#include <QByteArray>
#include <QString>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

// The server's side of the sealed envelope. Unlike the client, which always works with its
// own device key, the server signs with its key pair and seals for, and checks against,
// whichever device key a request names, so every operation takes its keys explicitly.
namespace DevnetCrypto {

// An RSA key (public, or a full pair) held by OpenSSL.
class RsaKey {
public:
    RsaKey() = default;

    // Accepts the PEM forms devices publish (PKCS#1 or SubjectPublicKeyInfo, armour and line
    // breaks optional). Throws TandrelError when the text holds no RSA public key.
    static RsaKey fromPublicPem(const QString& pem);
    // PKCS#8 or PKCS#1 bodies under either armour. Throws TandrelError.
    static RsaKey fromPrivatePem(const QString& pem);
    static RsaKey fromPrivatePemFile(const QString& path);
    static RsaKey generate(int bits = 2048);

    bool isNull() const { return !m_key; }
    bool hasPrivate() const { return m_private; }
    EVP_PKEY* get() const { return m_key.get(); }

    // SubjectPublicKeyInfo PEM, the form of the server's published key.
    QString publicPem() const;
    // PKCS#8 PEM of the pair.
    QString privatePem() const;
    // The form devices publish: PKCS#1 body in one base64 line between CR LF armour lines.
    QString devicePublicPem() const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
    bool m_private = false;
};

// SHA-256 of the UTF-8 bytes, 64 lower-case hex digits.
QString hashText(const QString& text);
// `count` characters of A-Z, a-z, 0-9 from the secure random source.
QString randomCode(int count);

// The AES text rule: key = the password's UTF-8 bytes, IV = its first 16, CBC, PKCS#7.
// Empty on any failure.
std::optional<QString> encryptText(const QString& content, const QString& password);
std::optional<QString> decryptText(const QString& ciphertext, const QString& password);

// PKCS#1 v1.5 in one block, base64. Throw TandrelError.
QString encryptRSA(const QString& text, const RsaKey& publicKey);
QString decryptRSA(const QString& ciphertext, const RsaKey& privateKey);
// RSASSA-PKCS1-v1_5 with SHA-256, base64.
QString signWithRSAPrivateKey(const QString& text, const RsaKey& privateKey);
// Accepts DigestInfo with or without the NULL parameters; false on anything malformed.
bool verifyRSASignature(const QString& text, const RsaKey& publicKey, const QString& signature);

SignedTandrelObject signText(const QString& text, const RsaKey& privateKey);
EncryptedObject encryptObject(const QString& text, const RsaKey& publicKey);
// Signs `text` with `signer` and seals the signed object for `recipient`.
EncryptedObject sealSigned(const QString& text, const RsaKey& signer, const RsaKey& recipient);

// Opens an object sealed for `privateKey`: the signed object inside, not yet checked.
// Throws TandrelError when it cannot be opened.
SignedTandrelObject openEncryptedObject(const EncryptedObject& object, const RsaKey& privateKey);
// The content text of a signed object, without any check (to learn who claims to sign it).
QString signedContent(const SignedTandrelObject& signedObject);
// Throws TandrelError "Data hash does not match" or "Signature is not valid".
void checkSignature(const SignedTandrelObject& signedObject, const RsaKey& signerPublicKey);

// A WireGuard (X25519) key pair, base64 of 32 bytes each.
struct WireGuardKeyPair {
    QString privateKey;
    QString publicKey;
};
WireGuardKeyPair generateWireGuardKeyPair();
// True for base64 of exactly 32 bytes.
bool isWireGuardKey(const QString& key);

} // namespace DevnetCrypto
