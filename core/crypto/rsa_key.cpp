#include "core/crypto/rsa_key.h"

#include "core/common/error.h"
#include "core/common/work_pool.h"
#include "core/crypto/base64.h"
#include "core/crypto/evp_handles.h"
#include "core/crypto/secure_bytes.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <mutex>

namespace {

// Keys live in process-wide state until exit, so OpenSSL must not tear itself down at exit
// before their destructors run; the operating system reclaims its memory instead. This
// has to be the first OpenSSL call of the process, hence a static initializer.
[[maybe_unused]] const bool kOpenSslStaysUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

constexpr int kModulusBits = 2048;
constexpr unsigned long kPublicExponent = 65537;

enum Operation { Encrypt, RecoverSigned, Decrypt, Sign, OperationCount };

Evp::Bn bnParam(EVP_PKEY* key, const char* name)
{
    BIGNUM* bn = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return Evp::Bn(bn);
}

QByteArray bnBytes(EVP_PKEY* key, const char* name)
{
    Evp::Bn bn = bnParam(key, name);
    if (!bn)
        return {};
    QByteArray out(BN_num_bytes(bn.get()), Qt::Uninitialized);
    BN_bn2bin(bn.get(), Evp::u8(out.data()));
    return out;
}

Evp::Pkey fromParams(const OSSL_PARAM* params, int selection)
{
    Evp::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 || EVP_PKEY_fromdata(ctx.get(), &key, selection, const_cast<OSSL_PARAM*>(params)) != 1) {
        ERR_clear_error();
        throw TandrelError("Building an RSA key failed");
    }
    return Evp::Pkey(key);
}

Evp::Pkey publicOnly(EVP_PKEY* key)
{
    Evp::Bn n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
    Evp::Bn e = bnParam(key, OSSL_PKEY_PARAM_RSA_E);
    Evp::ParamBld bld(OSSL_PARAM_BLD_new());
    if (!n || !e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1
        || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        throw TandrelError("Building an RSA key failed");
    Evp::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params)
        throw TandrelError("Building an RSA key failed");
    return fromParams(params.get(), EVP_PKEY_PUBLIC_KEY);
}

bool isRsa(EVP_PKEY* key) { return key && EVP_PKEY_is_a(key, "RSA"); }

// Known armour lines, compared with all blanks removed.
constexpr std::array kArmourLabels = {"RSAPUBLICKEY", "RSAPRIVATEKEY", "PUBLICKEY", "PRIVATEKEY", "PGPPUBLICKEYBLOCK",
                                      "PGPPRIVATEKEYBLOCK"};

SecureBytes derFromPem(const QString& text)
{
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            compact.append(c);
    }
    for (const char* label : kArmourLabels) {
        const QString begin = QStringLiteral("-----BEGIN%1-----").arg(QLatin1String(label));
        if (compact.startsWith(begin)) {
            compact.remove(0, begin.size());
            break;
        }
    }
    for (const char* label : kArmourLabels) {
        const QString end = QStringLiteral("-----END%1-----").arg(QLatin1String(label));
        if (compact.endsWith(end)) {
            compact.chop(end.size());
            break;
        }
    }
    try {
        SecureBytes der = SecureBytes::take(Utils::base64DecodeBytes(compact));
        Utils::cleanse(compact);
        return der;
    } catch (const TandrelError&) {
        Utils::cleanse(compact);
        throw;
    }
}

} // namespace

namespace detail {

struct RsaKeyHolder {
    explicit RsaKeyHolder(EVP_PKEY* k) : key(k) {}
    ~RsaKeyHolder()
    {
        for (auto& c : contexts)
            c.reset();
        EVP_PKEY_free(key);
    }
    RsaKeyHolder(const RsaKeyHolder&) = delete;
    RsaKeyHolder& operator=(const RsaKeyHolder&) = delete;

    // Runs `op` with this key's context for `operation`, made on first use.
    template <typename F>
    bool with(Operation operation, F op)
    {
        std::lock_guard lock(mutex);
        Evp::PkeyCtx& ctx = contexts[operation];
        if (!ctx && !(ctx = makeContext(operation))) {
            ERR_clear_error();
            return false;
        }
        const bool ok = op(ctx.get());
        if (!ok)
            ERR_clear_error();
        return ok;
    }

    EVP_PKEY* const key;

private:
    Evp::PkeyCtx makeContext(Operation operation) const
    {
        Evp::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        if (!ctx)
            return nullptr;
        bool ok = false;
        switch (operation) {
        case Encrypt: ok = EVP_PKEY_encrypt_init(ctx.get()) == 1; break;
        case RecoverSigned: ok = EVP_PKEY_verify_recover_init(ctx.get()) == 1; break;
        case Decrypt: ok = EVP_PKEY_decrypt_init(ctx.get()) == 1; break;
        case Sign:
            ok = EVP_PKEY_sign_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_signature_md(ctx.get(), Evp::sha256()) == 1;
            break;
        case OperationCount: break;
        }
        if (!ok || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
            return nullptr;
        return ctx;
    }

    std::mutex mutex;
    Evp::PkeyCtx contexts[OperationCount];
};

} // namespace detail

namespace {
std::shared_ptr<detail::RsaKeyHolder> share(EVP_PKEY* key) { return std::make_shared<detail::RsaKeyHolder>(key); }
EVP_PKEY* keyOf(const std::shared_ptr<detail::RsaKeyHolder>& holder) { return holder ? holder->key : nullptr; }
} // namespace

// ---- RsaPublicKey ----

RsaPublicKey RsaPublicKey::adopt(EVP_PKEY* key)
{
    if (!isRsa(key)) {
        EVP_PKEY_free(key);
        throw TandrelError("Not an RSA key");
    }
    RsaPublicKey out;
    out.m_key = share(key);
    return out;
}

EVP_PKEY* RsaPublicKey::pkey() const { return keyOf(m_key); }
int RsaPublicKey::size() const { return m_key ? EVP_PKEY_get_size(pkey()) : 0; }
int RsaPublicKey::bits() const { return m_key ? EVP_PKEY_get_bits(pkey()) : 0; }
QByteArray RsaPublicKey::n() const { return bnBytes(pkey(), OSSL_PKEY_PARAM_RSA_N); }
QByteArray RsaPublicKey::e() const { return bnBytes(pkey(), OSSL_PKEY_PARAM_RSA_E); }

bool RsaPublicKey::operator==(const RsaPublicKey& other) const
{
    if (isNull() || other.isNull())
        return isNull() == other.isNull();
    return n() == other.n() && e() == other.e();
}

// ---- RsaPrivateKey ----

RsaPrivateKey RsaPrivateKey::adopt(EVP_PKEY* key)
{
    Evp::Bn d = bnParam(key, OSSL_PKEY_PARAM_RSA_D);
    if (!isRsa(key) || !d) {
        EVP_PKEY_free(key);
        throw TandrelError("Not an RSA private key");
    }
    RsaPrivateKey out;
    out.m_key = share(key);
    return out;
}

EVP_PKEY* RsaPrivateKey::pkey() const { return keyOf(m_key); }
int RsaPrivateKey::size() const { return m_key ? EVP_PKEY_get_size(pkey()) : 0; }
int RsaPrivateKey::bits() const { return m_key ? EVP_PKEY_get_bits(pkey()) : 0; }
QByteArray RsaPrivateKey::n() const { return bnBytes(pkey(), OSSL_PKEY_PARAM_RSA_N); }
QByteArray RsaPrivateKey::e() const { return bnBytes(pkey(), OSSL_PKEY_PARAM_RSA_E); }
QByteArray RsaPrivateKey::d() const { return bnBytes(pkey(), OSSL_PKEY_PARAM_RSA_D); }
QByteArray RsaPrivateKey::p() const { return bnBytes(pkey(), OSSL_PKEY_PARAM_RSA_FACTOR1); }
QByteArray RsaPrivateKey::q() const { return bnBytes(pkey(), OSSL_PKEY_PARAM_RSA_FACTOR2); }

RsaPublicKey RsaPrivateKey::publicKey() const
{
    if (!m_key)
        return {};
    return RsaPublicKey::adopt(publicOnly(pkey()).release());
}

QByteArray RsaPublicKey::encryptBlock(QByteArrayView plain) const
{
    QByteArray out(size(), Qt::Uninitialized);
    size_t outLen = size_t(out.size());
    const bool ok = m_key && m_key->with(Encrypt, [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_encrypt(ctx, Evp::u8(out.data()), &outLen, Evp::u8(plain.data()), size_t(plain.size())) == 1;
    });
    if (!ok)
        throw TandrelError("RSA encryption failed");
    out.truncate(qsizetype(outLen));
    return out;
}

std::optional<QByteArray> RsaPublicKey::recoverSignedBlock(QByteArrayView signature) const
{
    if (!m_key || signature.isEmpty() || signature.size() > size())
        return std::nullopt;
    QByteArray out(size(), Qt::Uninitialized);
    size_t outLen = size_t(out.size());
    const bool ok = m_key->with(RecoverSigned, [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_verify_recover(ctx, Evp::u8(out.data()), &outLen, Evp::u8(signature.data()), size_t(signature.size())) == 1;
    });
    if (!ok)
        return std::nullopt;
    out.truncate(qsizetype(outLen));
    return out;
}

SecureBytes RsaPrivateKey::decryptBlock(QByteArrayView block) const
{
    SecureBytes plain(size());
    size_t plainLen = size_t(plain.size());
    const bool ok = m_key && m_key->with(Decrypt, [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_decrypt(ctx, plain.data(), &plainLen, Evp::u8(block.data()), size_t(block.size())) == 1;
    });
    if (!ok)
        throw TandrelError("RSA decryption failed");
    plain.truncate(qsizetype(plainLen));
    return plain;
}

QByteArray RsaPrivateKey::signSha256Digest(QByteArrayView digest) const
{
    QByteArray sig(size(), Qt::Uninitialized);
    size_t sigLen = size_t(sig.size());
    const bool ok = m_key && m_key->with(Sign, [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_sign(ctx, Evp::u8(sig.data()), &sigLen, Evp::u8(digest.data()), size_t(digest.size())) == 1;
    });
    if (!ok)
        throw TandrelError("RSA signing failed");
    sig.truncate(qsizetype(sigLen));
    return sig;
}

namespace Utils {

RsaKeyPair createRSAKeyPair()
{
    const auto fail = [] {
        ERR_clear_error();
        return TandrelError("RSA key generation failed");
    };

    Evp::Bn e(BN_new());
    Evp::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!e || BN_set_word(e.get(), kPublicExponent) != 1 || !ctx || EVP_PKEY_keygen_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kModulusBits) != 1
        || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 || EVP_PKEY_generate(ctx.get(), &raw) != 1)
        throw fail();
    Evp::Pkey generated(raw);

    // OpenSSL derives d modulo lcm(p-1, q-1); the stored key form uses (p-1)(q-1), so d
    // and the CRT values are computed again from the primes.
    Evp::Bn n = bnParam(generated.get(), OSSL_PKEY_PARAM_RSA_N);
    Evp::Bn p = bnParam(generated.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    Evp::Bn q = bnParam(generated.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    Evp::BnCtx bnCtx(BN_CTX_secure_new());
    if (!n || !p || !q || !bnCtx)
        throw fail();
    if (BN_cmp(p.get(), q.get()) < 0)
        std::swap(p, q);
    BN_set_flags(p.get(), BN_FLG_CONSTTIME);
    BN_set_flags(q.get(), BN_FLG_CONSTTIME);

    Evp::Bn pm1(BN_secure_new()), qm1(BN_secure_new()), phi(BN_secure_new()), d(BN_secure_new()),
        dp(BN_secure_new()), dq(BN_secure_new()), qinv(BN_secure_new());
    if (!pm1 || !qm1 || !phi || !d || !dp || !dq || !qinv)
        throw fail();
    for (BIGNUM* b : {pm1.get(), qm1.get(), phi.get(), d.get()})
        BN_set_flags(b, BN_FLG_CONSTTIME);
    if (!BN_sub(pm1.get(), p.get(), BN_value_one()) || !BN_sub(qm1.get(), q.get(), BN_value_one())
        || !BN_mul(phi.get(), pm1.get(), qm1.get(), bnCtx.get())
        || !BN_mod_inverse(d.get(), e.get(), phi.get(), bnCtx.get())
        || !BN_mod(dp.get(), d.get(), pm1.get(), bnCtx.get()) || !BN_mod(dq.get(), d.get(), qm1.get(), bnCtx.get())
        || !BN_mod_inverse(qinv.get(), q.get(), p.get(), bnCtx.get()))
        throw fail();

    Evp::ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get())
        || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get())
        || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get())
        || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get())
        || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get())
        || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get())
        || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get())
        || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()))
        throw fail();
    Evp::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params)
        throw fail();
    Evp::Pkey key = fromParams(params.get(), EVP_PKEY_KEYPAIR);

    RsaKeyPair pair;
    pair.privateKey = RsaPrivateKey::adopt(key.release());
    pair.publicKey = pair.privateKey.publicKey();
    return pair;
}

QCoro::Task<RsaKeyPair> generateRSAKeyPair()
{
    struct Outcome {
        RsaKeyPair pair;
        QString error;
    };
    const Outcome outcome = co_await QtConcurrent::run(WorkPool::shared(), [] {
        Outcome o;
        try {
            o.pair = createRSAKeyPair();
        } catch (const std::exception& e) {
            o.error = errorText(e);
        }
        return o;
    });
    if (outcome.pair.isNull())
        throw TandrelError(outcome.error.isEmpty() ? QStringLiteral("RSA key generation failed") : outcome.error);
    co_return outcome.pair;
}

QString rsaPublicKeyToPem(const RsaPublicKey& key)
{
    unsigned char* der = nullptr;
    const int len = key.isNull() ? -1 : i2d_PublicKey(key.pkey(), &der);
    if (len <= 0) {
        ERR_clear_error();
        throw TandrelError("Encoding the RSA public key failed");
    }
    const QByteArray body = QByteArray(reinterpret_cast<const char*>(der), len).toBase64();
    OPENSSL_free(der);
    return QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\r\n") + QString::fromLatin1(body)
        + QStringLiteral("\r\n-----END RSA PUBLIC KEY-----");
}

QString _encodeDERtoPEM(QByteArrayView der)
{
    QByteArray body = QByteArray::fromRawData(der.data(), der.size()).toBase64();
    QString pem;
    pem.reserve(body.size() + body.size() / 64 + 64);
    pem += QStringLiteral("-----BEGIN PRIVATE KEY-----\n");
    for (qsizetype i = 0; i < body.size(); i += 64) {
        pem += QLatin1String(body.constData() + i, std::min<qsizetype>(64, body.size() - i));
        pem += QLatin1Char('\n');
    }
    pem += QStringLiteral("-----END PRIVATE KEY-----\n");
    cleanse(body);
    return pem;
}

QString rsaPrivateKeyToPem(const RsaPrivateKey& key)
{
    // i2d_PrivateKey writes an RSA key in its type-specific form: PKCS#1 RSAPrivateKey.
    unsigned char* der = nullptr;
    const int len = key.isNull() ? -1 : i2d_PrivateKey(key.pkey(), &der);
    if (len <= 0) {
        ERR_clear_error();
        throw TandrelError("Encoding the RSA private key failed");
    }
    QString pem = _encodeDERtoPEM(QByteArrayView(reinterpret_cast<const char*>(der), len));
    OPENSSL_clear_free(der, size_t(len));
    return pem;
}

RsaPrivateKey parseRsaPrivateKeyFromPEM(const QString& text)
{
    try {
        const SecureBytes der = derFromPem(text);
        const unsigned char* p = der.data();
        // PKCS#8 PrivateKeyInfo or PKCS#1 RSAPrivateKey.
        EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, long(der.size()));
        if (!key)
            throw TandrelError("Invalid RSA private key");
        return RsaPrivateKey::adopt(key);
    } catch (const TandrelError&) {
        ERR_clear_error();
        throw TandrelError("Invalid RSA private key");
    }
}

RsaPublicKey parseRsaPublicKeyFromPem(const QString& text)
{
    try {
        const SecureBytes der = derFromPem(text);
        const unsigned char* p = der.data();
        EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, long(der.size()));
        if (!key) {
            p = der.data();
            key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(der.size()));
        }
        if (!key)
            throw TandrelError("Invalid RSA public key");
        return RsaPublicKey::adopt(key);
    } catch (const TandrelError&) {
        ERR_clear_error();
        throw TandrelError("Invalid RSA public key");
    }
}

} // namespace Utils
