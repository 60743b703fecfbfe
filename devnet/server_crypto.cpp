#include "devnet/server_crypto.h"

#include "core/common/error.h"
#include "core/crypto/base64.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace DevnetCrypto {

namespace {

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key)
{
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

const unsigned char* u8(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* u8(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

// Strips any armour lines and every blank, CR and LF, then decodes the base64 body.
QByteArray pemBody(const QString& pem)
{
    static const QRegularExpression armour("-----(BEGIN|END) [A-Z0-9 ]+-----");
    QString body = pem;
    body.remove(armour);
    body.remove(QRegularExpression("[\\s]"));
    if (body.isEmpty())
        throw TandrelError("Empty key text");
    return Utils::base64DecodeBytes(body);
}

QString pemOf(EVP_PKEY* key, bool privatePart)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    int ok = privatePart ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                         : PEM_write_bio_PUBKEY(bio.get(), key);
    if (ok != 1)
        throw TandrelError("Cannot write key");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return QString::fromLatin1(data, int(len));
}

void requireRsa(EVP_PKEY* key)
{
    if (!key || !EVP_PKEY_is_a(key, "RSA"))
        throw TandrelError("Not an RSA key");
}

// DER DigestInfo prefixes for SHA-256, with and without the NULL parameters.
const QByteArray kDigestInfoWithNull = QByteArray::fromHex("3031300d060960864801650304020105000420");
const QByteArray kDigestInfoNoNull = QByteArray::fromHex("302f300b0609608648016503040201" "0420");

} // namespace

RsaKey RsaKey::fromPublicPem(const QString& pem)
{
    QByteArray der = pemBody(pem);
    const unsigned char* p = u8(der);
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, long(der.size()));
    if (!key) {
        p = u8(der);
        key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(der.size()));
    }
    if (!key)
        throw TandrelError("Cannot read the RSA public key");
    RsaKey k;
    k.m_key = own(key);
    requireRsa(key);
    return k;
}

RsaKey RsaKey::fromPrivatePem(const QString& pem)
{
    QByteArray der = pemBody(pem);
    const unsigned char* p = u8(der);
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, long(der.size()));
    if (!key)
        throw TandrelError("Cannot read the RSA private key");
    RsaKey k;
    k.m_key = own(key);
    k.m_private = true;
    requireRsa(key);
    return k;
}

RsaKey RsaKey::fromPrivatePemFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw TandrelError(QString("Cannot read the key file %1: %2").arg(path, f.errorString()));
    try {
        return fromPrivatePem(QString::fromLatin1(f.readAll()));
    } catch (const TandrelError& e) {
        throw TandrelError(QString("%1: %2").arg(path, e.message()));
    }
}

RsaKey RsaKey::generate(int bits)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(bits));
    if (!key)
        throw TandrelError("RSA key generation failed");
    RsaKey k;
    k.m_key = own(key);
    k.m_private = true;
    return k;
}

QString RsaKey::publicPem() const { return pemOf(m_key.get(), false); }

QString RsaKey::privatePem() const
{
    if (!m_private)
        throw TandrelError("No private key");
    return pemOf(m_key.get(), true);
}

QString RsaKey::devicePublicPem() const
{
    unsigned char* der = nullptr;
    int len = i2d_PublicKey(m_key.get(), &der);
    if (len <= 0)
        throw TandrelError("Cannot write key");
    QByteArray bytes(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return "-----BEGIN RSA PUBLIC KEY-----\r\n" + QString::fromLatin1(bytes.toBase64())
        + "\r\n-----END RSA PUBLIC KEY-----";
}

QString hashText(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString randomCode(int count)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    out.reserve(count);
    while (out.size() < count) {
        unsigned char b[64];
        if (RAND_bytes(b, sizeof b) != 1)
            throw TandrelError("No secure random source");
        for (unsigned char c : b) {
            if (c >= 248) // 248 = 4 * 62: rejecting the rest keeps the draw uniform
                continue;
            out.append(QChar(alphabet[c % 62]));
            if (out.size() == count)
                break;
        }
    }
    return out;
}

namespace {
const EVP_CIPHER* cbcFor(qsizetype keyBytes)
{
    switch (keyBytes) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

std::optional<QByteArray> aesCbc(const QByteArray& input, const QString& password, bool encrypt)
{
    QByteArray key = password.toUtf8();
    QByteArray iv = password.left(16).toUtf8();
    const EVP_CIPHER* cipher = cbcFor(key.size());
    if (!cipher || iv.size() != 16)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(input.size() + 32, Qt::Uninitialized);
    int len1 = 0, len2 = 0;
    if (EVP_CipherInit_ex2(ctx.get(), cipher, u8(key), u8(iv), encrypt ? 1 : 0, nullptr) != 1
        || EVP_CipherUpdate(ctx.get(), u8(out), &len1, u8(input), int(input.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), u8(out) + len1, &len2) != 1)
        return std::nullopt;
    out.resize(len1 + len2);
    return out;
}
} // namespace

std::optional<QString> encryptText(const QString& content, const QString& password)
{
    auto out = aesCbc(content.toUtf8(), password, true);
    if (!out)
        return std::nullopt;
    return QString::fromLatin1(out->toBase64());
}

std::optional<QString> decryptText(const QString& ciphertext, const QString& password)
{
    try {
        auto out = aesCbc(Utils::base64DecodeBytes(ciphertext), password, false);
        if (!out)
            return std::nullopt;
        return QString::fromUtf8(*out);
    } catch (const TandrelError&) {
        return std::nullopt;
    }
}

QString encryptRSA(const QString& text, const RsaKey& publicKey)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey.get(), nullptr));
    QByteArray in = text.toUtf8();
    size_t outLen = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, u8(in), size_t(in.size())) != 1)
        throw TandrelError("RSA encryption failed");
    QByteArray out(qsizetype(outLen), Qt::Uninitialized);
    if (EVP_PKEY_encrypt(ctx.get(), u8(out), &outLen, u8(in), size_t(in.size())) != 1)
        throw TandrelError("Input data too large");
    out.resize(qsizetype(outLen));
    return QString::fromLatin1(out.toBase64());
}

QString decryptRSA(const QString& ciphertext, const RsaKey& privateKey)
{
    QByteArray in = Utils::base64DecodeBytes(ciphertext);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey.get(), nullptr));
    size_t outLen = 0;
    if (!ctx || !privateKey.hasPrivate() || EVP_PKEY_decrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, u8(in), size_t(in.size())) != 1)
        throw TandrelError("RSA decryption failed");
    QByteArray out(qsizetype(outLen), Qt::Uninitialized);
    if (EVP_PKEY_decrypt(ctx.get(), u8(out), &outLen, u8(in), size_t(in.size())) != 1)
        throw TandrelError("RSA decryption failed");
    out.resize(qsizetype(outLen));
    return Utils::strictUtf8(out);
}

QString signWithRSAPrivateKey(const QString& text, const RsaKey& privateKey)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray in = text.toUtf8();
    EVP_PKEY_CTX* pctx = nullptr;
    size_t len = 0;
    if (!privateKey.hasPrivate()
        || EVP_DigestSignInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, privateKey.get(), nullptr) != 1
        || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1
        || EVP_DigestSign(md.get(), nullptr, &len, u8(in), size_t(in.size())) != 1)
        throw TandrelError("Signing failed");
    QByteArray sig(qsizetype(len), Qt::Uninitialized);
    if (EVP_DigestSign(md.get(), u8(sig), &len, u8(in), size_t(in.size())) != 1)
        throw TandrelError("Signing failed");
    sig.resize(qsizetype(len));
    return QString::fromLatin1(sig.toBase64());
}

bool verifyRSASignature(const QString& text, const RsaKey& publicKey, const QString& signature)
{
    QByteArray sig;
    try {
        sig = Utils::base64DecodeBytes(signature);
    } catch (const TandrelError&) {
        return false;
    }
    // Recovering the DigestInfo instead of a one-shot verify lets both DER forms pass.
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_verify_recover(ctx.get(), nullptr, &len, u8(sig), size_t(sig.size())) != 1)
        return false;
    QByteArray recovered(qsizetype(len), Qt::Uninitialized);
    if (EVP_PKEY_verify_recover(ctx.get(), u8(recovered), &len, u8(sig), size_t(sig.size())) != 1)
        return false;
    recovered.resize(qsizetype(len));
    QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return recovered == kDigestInfoWithNull + digest || recovered == kDigestInfoNoNull + digest;
}

SignedTandrelObject signText(const QString& text, const RsaKey& privateKey)
{
    SignedTandrelObject s;
    s.data = Utils::base64EncodeString(text);
    s.dataHash = hashText(s.data);
    s.signature = signWithRSAPrivateKey(s.dataHash, privateKey);
    return s;
}

EncryptedObject encryptObject(const QString& text, const RsaKey& publicKey)
{
    QString password = randomCode(32);
    auto payload = encryptText(text, password);
    if (!payload)
        throw TandrelError("Encryption failed");
    return {encryptRSA(password, publicKey), *payload};
}

EncryptedObject sealSigned(const QString& text, const RsaKey& signer, const RsaKey& recipient)
{
    return encryptObject(JsonUtil::dump(signText(text, signer).toJson()), recipient);
}

SignedTandrelObject openEncryptedObject(const EncryptedObject& object, const RsaKey& privateKey)
{
    QString password = decryptRSA(object.password, privateKey);
    auto json = decryptText(object.payload, password);
    if (!json)
        throw TandrelError("Cannot decrypt the payload");
    return SignedTandrelObject::fromJson(JsonUtil::parse(*json));
}

QString signedContent(const SignedTandrelObject& signedObject)
{
    return Utils::base64DecodeString(signedObject.data);
}

void checkSignature(const SignedTandrelObject& signedObject, const RsaKey& signerPublicKey)
{
    QString hash = hashText(signedObject.data);
    if (hash != signedObject.dataHash)
        throw TandrelError("Data hash does not match");
    if (!verifyRSASignature(hash, signerPublicKey, signedObject.signature))
        throw TandrelError("Signature is not valid");
}

WireGuardKeyPair generateWireGuardKeyPair()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"),
                                                            EVP_PKEY_free);
    QByteArray priv(32, Qt::Uninitialized), pub(32, Qt::Uninitialized);
    size_t privLen = 32, pubLen = 32;
    if (!key || EVP_PKEY_get_raw_private_key(key.get(), u8(priv), &privLen) != 1
        || EVP_PKEY_get_raw_public_key(key.get(), u8(pub), &pubLen) != 1 || privLen != 32 || pubLen != 32)
        throw TandrelError("X25519 key generation failed");
    return {QString::fromLatin1(priv.toBase64()), QString::fromLatin1(pub.toBase64())};
}

bool isWireGuardKey(const QString& key)
{
    try {
        return Utils::base64DecodeBytes(key).size() == 32;
    } catch (const TandrelError&) {
        return false;
    }
}

} // namespace DevnetCrypto
