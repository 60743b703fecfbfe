#include "core/crypto/rsa_ops.h"

#include "core/common/error.h"
#include "core/crypto/base64.h"
#include "core/crypto/digest.h"
#include "core/crypto/evp_handles.h"
#include "core/crypto/secure_bytes.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

namespace Utils {

namespace {

constexpr int kPkcs1Overhead = 11;

// DER DigestInfo prefixes for SHA-256 (OID 2.16.840.1.101.3.4.2.1), with and without the
// NULL algorithm parameters.
constexpr unsigned char kDigestInfoWithNull[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr unsigned char kDigestInfoWithoutNull[] = {0x30, 0x2f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                                                    0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};

Evp::PkeyCtx contextFor(EVP_PKEY* key)
{
    Evp::PkeyCtx ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr);
    if (!ctx)
        throw TandrelError("No RSA key");
    return ctx;
}

QByteArray digestInfo(const unsigned char* prefix, size_t prefixSize, const QByteArray& hash)
{
    return QByteArray(reinterpret_cast<const char*>(prefix), qsizetype(prefixSize)) + hash;
}

} // namespace

QString encryptRSA(const QString& text, const RsaPublicKey& publicKey)
{
    SecureBytes plain = SecureBytes::take(text.toUtf8());
    const int blockSize = publicKey.size();
    if (plain.size() > blockSize - kPkcs1Overhead)
        throw TandrelError("Input data too large");
    Evp::PkeyCtx ctx = contextFor(publicKey.pkey());
    QByteArray out(blockSize, Qt::Uninitialized);
    size_t outLen = size_t(out.size());
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_encrypt(ctx.get(), Evp::u8(out.data()), &outLen, plain.data(), size_t(plain.size())) != 1) {
        ERR_clear_error();
        throw TandrelError("RSA encryption failed");
    }
    out.truncate(qsizetype(outLen));
    return QString::fromLatin1(out.toBase64());
}

QString decryptRSA(const QString& ciphertext, const RsaPrivateKey& privateKey)
{
    const QByteArray block = base64DecodeBytes(ciphertext);
    Evp::PkeyCtx ctx = contextFor(privateKey.pkey());
    SecureBytes plain(privateKey.size());
    size_t plainLen = size_t(plain.size());
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainLen, Evp::u8(block.constData()), size_t(block.size())) != 1) {
        ERR_clear_error();
        throw TandrelError("RSA decryption failed");
    }
    plain.truncate(qsizetype(plainLen));
    return strictUtf8(QByteArray::fromRawData(plain.constData(), plain.size()));
}

QString signWithRSAPrivateKey(const QString& text, const RsaPrivateKey& privateKey)
{
    const QByteArray hash = sha256(text.toUtf8());
    Evp::PkeyCtx ctx = contextFor(privateKey.pkey());
    QByteArray sig(privateKey.size(), Qt::Uninitialized);
    size_t sigLen = size_t(sig.size());
    if (EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_CTX_set_signature_md(ctx.get(), Evp::sha256()) != 1
        || EVP_PKEY_sign(ctx.get(), Evp::u8(sig.data()), &sigLen, Evp::u8(hash.constData()), size_t(hash.size())) != 1) {
        ERR_clear_error();
        throw TandrelError("RSA signing failed");
    }
    sig.truncate(qsizetype(sigLen));
    return QString::fromLatin1(sig.toBase64());
}

bool verifyRSASignature(const QString& text, const RsaPublicKey& publicKey, const QString& signature)
{
    try {
        const QByteArray sig = base64DecodeBytes(signature);
        if (publicKey.isNull() || sig.isEmpty() || sig.size() > publicKey.size())
            return false;
        Evp::PkeyCtx ctx = contextFor(publicKey.pkey());
        // Recover the padded DigestInfo instead of letting OpenSSL compare it: peers may omit
        // the NULL parameters, which OpenSSL's own check rejects.
        QByteArray recovered(publicKey.size(), Qt::Uninitialized);
        size_t recoveredLen = size_t(recovered.size());
        if (EVP_PKEY_verify_recover_init(ctx.get()) != 1
            || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
            || EVP_PKEY_verify_recover(ctx.get(), Evp::u8(recovered.data()), &recoveredLen,
                                       Evp::u8(sig.constData()), size_t(sig.size())) != 1) {
            ERR_clear_error();
            return false;
        }
        recovered.truncate(qsizetype(recoveredLen));
        const QByteArray hash = sha256(text.toUtf8());
        const bool withNull = constantTimeEquals(recovered, digestInfo(kDigestInfoWithNull, sizeof kDigestInfoWithNull, hash));
        const bool withoutNull =
            constantTimeEquals(recovered, digestInfo(kDigestInfoWithoutNull, sizeof kDigestInfoWithoutNull, hash));
        return withNull || withoutNull;
    } catch (const std::exception&) {
        ERR_clear_error();
        return false;
    }
}

} // namespace Utils
