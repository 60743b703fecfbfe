#include "core/crypto/aes_text.h"

#include "core/common/error.h"
#include "core/crypto/base64.h"
#include "core/crypto/evp_handles.h"
#include "core/crypto/secure_bytes.h"
#include "core/log/file_logger.h"

#include <openssl/err.h>

namespace Utils {

namespace {

constexpr int kBlock = 16;

struct KeyAndIv {
    SecureBytes key;
    SecureBytes iv;
    const EVP_CIPHER* cipher = nullptr;
};

std::optional<KeyAndIv> keyAndIv(const QString& password)
{
    KeyAndIv k{SecureBytes::take(password.toUtf8()), SecureBytes::take(password.left(kBlock).toUtf8()), nullptr};
    k.cipher = Evp::aesCbc(int(k.key.size()));
    if (!k.cipher || k.iv.size() != kBlock)
        return std::nullopt;
    return k;
}

} // namespace

std::optional<QString> encryptBytes(QByteArrayView plain, const QString& password)
{
    auto k = keyAndIv(password);
    if (!k) {
        debugLog("encryptText: the password is not 16, 24 or 32 bytes");
        return std::nullopt;
    }
    QByteArray out(plain.size() + kBlock, Qt::Uninitialized);
    Evp::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0, finalLen = 0;
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), k->cipher, k->key.data(), k->iv.data(), nullptr) != 1
        || EVP_EncryptUpdate(ctx.get(), Evp::u8(out.data()), &len, Evp::u8(plain.data()), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), Evp::u8(out.data()) + len, &finalLen) != 1) {
        ERR_clear_error();
        debugLog("encryptText: encryption failed");
        return std::nullopt;
    }
    out.truncate(len + finalLen);
    return base64Encode(out);
}

std::optional<QString> encryptText(const QString& content, const QString& password)
{
    const SecureBytes plain = SecureBytes::take(content.toUtf8());
    return encryptBytes(plain.view(), password);
}

std::optional<SecureBytes> decryptToBytes(const QString& ciphertext, const QString& password)
{
    // Characters outside Latin-1 become "?", which is not base64 either.
    return decryptBase64ToBytes(ciphertext.toLatin1(), password);
}

std::optional<SecureBytes> decryptBase64ToBytes(QByteArrayView ciphertext, const QString& password)
{
    auto k = keyAndIv(password);
    if (!k) {
        debugLog("decryptText: the password is not 16, 24 or 32 bytes");
        return std::nullopt;
    }
    QByteArray in;
    try {
        in = base64DecodeAscii(ciphertext);
    } catch (const std::exception&) {
        debugLog("decryptText: the ciphertext is not base64");
        return std::nullopt;
    }
    SecureBytes plain(in.size() + kBlock);
    Evp::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0, finalLen = 0;
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), k->cipher, k->key.data(), k->iv.data(), nullptr) != 1
        || EVP_DecryptUpdate(ctx.get(), plain.data(), &len, Evp::u8(in.constData()), int(in.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &finalLen) != 1) {
        ERR_clear_error();
        debugLog("decryptText: decryption failed");
        return std::nullopt;
    }
    plain.truncate(len + finalLen);
    return plain;
}

std::optional<QString> decryptText(const QString& ciphertext, const QString& password)
{
    const auto plain = decryptToBytes(ciphertext, password);
    if (!plain)
        return std::nullopt;
    // A wrong key passes the padding check about once in 256 tries; its garbage is almost
    // never UTF-8, and callers that try several keys must see it as a failure.
    try {
        return strictUtf8(QByteArray::fromRawData(plain->constData(), plain->size()));
    } catch (const TandrelError&) {
        debugLog("decryptText: the plaintext is not UTF-8");
        return std::nullopt;
    }
}

} // namespace Utils
