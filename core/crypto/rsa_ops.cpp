/*
 * Turns the RSA key classes into text operations: one PKCS#1 v1.5 block of UTF-8 text encrypted or
 * decrypted as base64, and SHA-256 signatures made and checked. Plaintexts pass through
 * SecureBytes so their copies are wiped. Signing hashes the UTF-8 text and hands only the digest
 * to the private key. Verifying recovers the signed block from the public key and compares it here
 * against both accepted DigestInfo encodings of the recomputed hash.
 */
#include "core/crypto/rsa_ops.h"

#include "core/common/error.h"
#include "core/crypto/base64.h"
#include "core/crypto/digest.h"
#include "core/crypto/secure_bytes.h"


namespace Utils {

namespace {

// PKCS#1 v1.5 padding takes at least 11 bytes of each block, so a key whose size() is 256 carries
// at most 245 plaintext bytes.
constexpr int kPkcs1Overhead = 11;

// DER DigestInfo prefixes for SHA-256 (OID 2.16.840.1.101.3.4.2.1), with and without the
// NULL algorithm parameters.
constexpr unsigned char kDigestInfoWithNull[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr unsigned char kDigestInfoWithoutNull[] = {0x30, 0x2f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                                                    0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};

QByteArray digestInfo(const unsigned char* prefix, size_t prefixSize, const QByteArray& hash)
{
    return QByteArray(reinterpret_cast<const char*>(prefix), qsizetype(prefixSize)) + hash;
}

} // namespace

QString encryptRSA(const QString& text, const RsaPublicKey& publicKey)
{
    // Taken into SecureBytes first, so the UTF-8 copy is wiped on every way out, the throws below
    // included.
    SecureBytes plain = SecureBytes::take(text.toUtf8());
    if (publicKey.isNull())
        throw TandrelError("No RSA key");
    // With size() 256, a 245-byte text is encrypted and a 246-byte one throws.
    if (plain.size() > publicKey.size() - kPkcs1Overhead)
        throw TandrelError("Input data too large");
    return base64Encode(publicKey.encryptBlock(plain.view()));
}

QString decryptRSA(const QString& ciphertext, const RsaPrivateKey& privateKey)
{
    const QByteArray block = base64DecodeBytes(ciphertext);
    const SecureBytes plain = privateKey.decryptBlock(block);
    // fromRawData does not copy, so the plaintext bytes stay only in the SecureBytes buffer.
    return strictUtf8(QByteArray::fromRawData(plain.constData(), plain.size()));
}

QString signWithRSAPrivateKey(const QString& text, const RsaPrivateKey& privateKey)
{
    return base64Encode(privateKey.signSha256Digest(sha256(text.toUtf8())));
}

bool verifyRSASignature(const QString& text, const RsaPublicKey& publicKey, const QString& signature)
{
    try {
        // The padded DigestInfo is recovered and compared here instead of by OpenSSL: peers
        // may omit the NULL parameters, which OpenSSL's own check rejects.
        const auto recovered = publicKey.recoverSignedBlock(base64DecodeBytes(signature));
        if (!recovered)
            return false;
        const QByteArray hash = sha256(text.toUtf8());
        // Both comparisons run before they are combined, so the work done does not depend on which
        // encoding matched.
        const bool withNull = constantTimeEquals(*recovered, digestInfo(kDigestInfoWithNull, sizeof kDigestInfoWithNull, hash));
        const bool withoutNull =
            constantTimeEquals(*recovered, digestInfo(kDigestInfoWithoutNull, sizeof kDigestInfoWithoutNull, hash));
        return withNull || withoutNull;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace Utils
