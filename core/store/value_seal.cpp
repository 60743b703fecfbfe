#include "core/store/value_seal.h"

#include "core/common/error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace ValueSeal {

namespace {
constexpr char kVersion = 1;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
CipherCtx newCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }
const auto* u8(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
} // namespace

QByteArray seal(const QByteArray& key, const QByteArray& plaintext, const QByteArray& associatedData)
{
    if (key.size() != kKeySize)
        throw TandrelError("Store key has the wrong length");
    QByteArray out(1 + kNonceSize + plaintext.size() + kTagSize, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = kVersion;
    unsigned char* nonce = o + 1;
    if (RAND_bytes(nonce, kNonceSize) != 1)
        throw TandrelError("No random bytes for the store nonce");

    auto ctx = newCtx();
    int len = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), nonce) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(associatedData), int(associatedData.size())) == 1
        && EVP_EncryptUpdate(ctx.get(), o + 1 + kNonceSize, &len, u8(plaintext), int(plaintext.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), o + 1 + kNonceSize + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + 1 + kNonceSize + plaintext.size()) == 1;
    if (!ok)
        throw TandrelError("Sealing a stored value failed");
    return out;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed, const QByteArray& associatedData)
{
    if (key.size() != kKeySize || sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kVersion)
        return std::nullopt;
    const auto* s = u8(sealed);
    const int cipherLen = int(sealed.size()) - 1 - kNonceSize - kTagSize;
    QByteArray plain(cipherLen, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    QByteArray tag = sealed.right(kTagSize);

    auto ctx = newCtx();
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), s + 1) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(associatedData), int(associatedData.size())) == 1
        && EVP_DecryptUpdate(ctx.get(), p, &len, s + 1 + kNonceSize, cipherLen) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), p + len, &len) == 1;
    if (!ok)
        return std::nullopt;
    return plain;
}

} // namespace ValueSeal
