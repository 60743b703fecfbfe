/*
 * Seals and opens stored values with AES-256-GCM through OpenSSL, keeping the cipher, the keyed
 * contexts and a batch of random nonces in a private Impl. The constructor checks the key and
 * fetches the cipher. sealInto and openInto reuse one keyed context per direction and set only a
 * fresh nonce per value. Because that state changes on every call, one sealer must not be used by
 * two threads at once.
 */
#include "core/store/value_seal.h"

#include "core/common/error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace {
constexpr char kVersion = 1;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
const auto* u8(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
} // namespace

struct ValueSealer::Impl {
    QByteArray key;
    EVP_CIPHER* cipher = nullptr; // fetched once: implicit fetches per value cost more than the sealing
    // One context per direction, keyed on first use: each value then sets only its nonce, so
    // the key schedule and GCM's hash key are computed once, not per value.
    EVP_CIPHER_CTX* sealCtx = nullptr;
    EVP_CIPHER_CTX* openCtx = nullptr;
    // Random nonces fetched in bulk: one call for a few hundred values costs about what one
    // call for a single nonce does. Each is handed out once.
    unsigned char nonces[340 * kNonceSize];
    // Starts at the buffer's end (340 × 12 = 4080), so the first nonce request fills the whole
    // batch.
    size_t noncesUsed = sizeof nonces;

    ~Impl()
    {
        EVP_CIPHER_CTX_free(sealCtx);
        EVP_CIPHER_CTX_free(openCtx);
        EVP_CIPHER_free(cipher);
        OPENSSL_cleanse(key.data(), size_t(key.size()));
    }

    // The first call keys the context with the cipher and key but no nonce. If that fails, the new
    // context is freed and ctx stays null, so the next call tries again.
    EVP_CIPHER_CTX* keyed(EVP_CIPHER_CTX*& ctx, bool sealing)
    {
        if (ctx)
            return ctx;
        EVP_CIPHER_CTX* made = EVP_CIPHER_CTX_new();
        const bool ok = made
            && (sealing ? EVP_EncryptInit_ex2(made, cipher, u8(key), nullptr, nullptr)
                        : EVP_DecryptInit_ex2(made, cipher, u8(key), nullptr, nullptr))
                == 1;
        if (!ok) {
            EVP_CIPHER_CTX_free(made);
            throw TandrelError("AES-256-GCM is not available");
        }
        return ctx = made;
    }

    void nextNonce(unsigned char* out)
    {
        // Refills only once the batch is used up. If RAND_bytes fails, noncesUsed stays at the
        // end, so the next call tries to refill again.
        if (noncesUsed == sizeof nonces) {
            if (RAND_bytes(nonces, int(sizeof nonces)) != 1)
                throw TandrelError("No random bytes for the store nonce");
            noncesUsed = 0;
        }
        memcpy(out, nonces + noncesUsed, kNonceSize);
        noncesUsed += kNonceSize;
    }
};

ValueSealer::ValueSealer(QByteArray key) : d(std::make_unique<Impl>())
{
    if (key.size() != kKeySize)
        throw TandrelError("The store key must be 32 bytes");
    d->key = std::move(key);
    // The sealer gets its own buffer, so the destructor's cleanse wipes the bytes the contexts
    // were keyed from.
    d->key.detach();
    d->cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!d->cipher)
        throw TandrelError("AES-256-GCM is not available");
}

ValueSealer::~ValueSealer() = default;

QByteArray ValueSealer::seal(const QByteArray& plaintext, const QByteArray& associatedData)
{
    QByteArray out;
    sealInto(plaintext, associatedData, out);
    return out;
}

void ValueSealer::sealInto(const QByteArray& plaintext, const QByteArray& associatedData, QByteArray& out)
{
    // For example, a 100-byte plaintext gives 1 + 12 + 100 + 16 = 129 bytes, with the tag at
    // offset 113.
    out.resize(1 + kNonceSize + plaintext.size() + kTagSize);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = kVersion;
    unsigned char* nonce = o + 1;
    d->nextNonce(nonce);
    int len = 0;
    EVP_CIPHER_CTX* ctx = d->keyed(d->sealCtx, true);
    // A null cipher and key keep the key schedule from keyed() and change only the nonce. The
    // associated data is fed with a null output before the ciphertext.
    bool ok = EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce, nullptr) == 1
        && EVP_EncryptUpdate(ctx, nullptr, &len, u8(associatedData), int(associatedData.size())) == 1
        && EVP_EncryptUpdate(ctx, o + 1 + kNonceSize, &len, u8(plaintext), int(plaintext.size())) == 1
        && EVP_EncryptFinal_ex(ctx, o + 1 + kNonceSize + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, o + 1 + kNonceSize + plaintext.size()) == 1;
    if (!ok)
        throw TandrelError("Sealing a stored value failed");
}

std::optional<QByteArray> ValueSealer::open(const QByteArray& sealed, const QByteArray& associatedData)
{
    QByteArray plain;
    if (!openInto(sealed, associatedData, plain))
        return std::nullopt;
    return plain;
}

bool ValueSealer::openInto(const QByteArray& sealed, const QByteArray& associatedData, QByteArray& plain)
{
    // An input of exactly 29 bytes opens to an empty plaintext; anything shorter cannot hold the
    // version, nonce and tag.
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kVersion)
        return false;
    const auto* s = u8(sealed);
    const int cipherLen = int(sealed.size()) - 1 - kNonceSize - kTagSize;
    plain.resize(cipherLen);
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    unsigned char tag[kTagSize];
    // The tag must be set before Final, where a wrong key, changed bytes or a different associated
    // data make the open fail.
    memcpy(tag, s + 1 + kNonceSize + cipherLen, kTagSize);
    int len = 0;
    EVP_CIPHER_CTX* ctx = d->keyed(d->openCtx, false);
    return EVP_DecryptInit_ex2(ctx, nullptr, nullptr, s + 1, nullptr) == 1
        && EVP_DecryptUpdate(ctx, nullptr, &len, u8(associatedData), int(associatedData.size())) == 1
        && EVP_DecryptUpdate(ctx, p, &len, s + 1 + kNonceSize, cipherLen) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1
        && EVP_DecryptFinal_ex(ctx, p + len, &len) == 1;
}
