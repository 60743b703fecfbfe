/*
 * Builds and opens the objects exchanged with the API server and other devices. To send, the text
 * is base64-encoded, hashed to lowercase hex and signed over that hex text, written as JSON, then
 * encrypted under a fresh random password whose RSA-encrypted form travels beside the payload.
 * Opening reverses each step: the password is RSA-decrypted, the payload decrypted and parsed, the
 * hash and then the signature checked, and the content base64-decoded; readOpenedContent then
 * requires a JSON object. The coroutine wrappers take the device key pair from AppState, creating
 * it only when signing, and keep parsed device public keys in one shared table.
 */
#include "core/crypto/sealed_object.h"

#include "core/common/json_document.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/base64.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/crypto/rsa_ops.h"
#include "core/crypto/secure_bytes.h"
#include "core/crypto/server_key.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/records/sealed_object_json.h"

#include <QHash>

#include <mutex>

namespace Utils {

namespace {

// Both give copies: QCoro 0.8 moves from a non-const lvalue given to co_return.
QCoro::Task<RsaKeyPair> signingKeyPair()
{
    // Signing may create and save the device keys; the second check throws if that still left
    // none.
    if (!AppState::deviceRsaKeyPair)
        co_await generateAndSaveUserKeys();
    if (!AppState::deviceRsaKeyPair)
        throw TandrelError("No device key pair");
    co_return RsaKeyPair(*AppState::deviceRsaKeyPair);
}

QCoro::Task<RsaKeyPair> openingKeyPair()
{
    // Opening never creates keys and falls back to getDeviceRSAKeyPair.
    if (AppState::deviceRsaKeyPair)
        co_return RsaKeyPair(*AppState::deviceRsaKeyPair);
    co_return co_await getDeviceRSAKeyPair();
}

// Devices' keys arrive as PEM texts with every object; each is parsed once. The parsed key
// also keeps OpenSSL's per-key set-up (contexts, Montgomery values) for the next object.
RsaPublicKey devicePublicKey(const QString& pem)
{
    static std::mutex mutex;
    static QHash<QString, RsaPublicKey> parsed;
    // The lock is held while parsing too, so callers asking for the same PEM at once parse it only
    // once.
    std::lock_guard lock(mutex);
    if (auto it = parsed.constFind(pem); it != parsed.cend())
        return *it;
    RsaPublicKey key = parseRsaPublicKeyFromPem(pem);
    // The table is bounded by emptying it whole: the 257th distinct PEM clears all 256 entries and
    // becomes the only one.
    if (parsed.size() >= 256)
        parsed.clear();
    parsed.insert(pem, key);
    return key;
}

} // namespace

SignedTandrelObject signTandrelObject(const QString& text, const RsaPrivateKey& signer)
{
    // hashText(data) and the signature over the hash's UTF-8 bytes, without converting the
    // ASCII texts back and forth.
    const QString data = base64EncodeString(text);
    // Base64 text is ASCII, so toLatin1 gives exactly its bytes.
    const QByteArray dataBytes = data.toLatin1();
    const QByteArray hash = sha256(dataBytes).toHex();
    SignedTandrelObject object;
    object.data = data;
    object.dataHash = QString::fromLatin1(hash);
    // The signature covers SHA-256 of the 64-character hex text, not of the data; opening mirrors
    // this by verifying over the hex hash.
    object.signature = base64Encode(signer.signSha256Digest(sha256(hash)));
    return object;
}

namespace {

EncryptedObject sealBytes(QByteArrayView plain, const RsaPublicKey& publicKey)
{
    // A new password for each object; it is wiped on the failure path and after use.
    QString password = generateRandomCode(32);
    auto payload = encryptBytes(plain, password);
    if (!payload) {
        cleanse(password);
        throw TandrelError("Encrypting the payload failed");
    }
    EncryptedObject object{encryptRSA(password, publicKey), *payload};
    cleanse(password);
    return object;
}

EncryptedObject sealSigned(const SignedTandrelObject& signedObject, const RsaPublicKey& publicKey)
{
    QByteArray text = signedObjectJsonUtf8(signedObject);
    EncryptedObject object = sealBytes(text, publicKey);
    // The signed JSON held the signed text in base64, so it is wiped once the sealed copy exists.
    cleanse(text);
    return object;
}

} // namespace

EncryptedObject encryptOurObject(const QString& text, const RsaPublicKey& publicKey)
{
    const SecureBytes plain = SecureBytes::take(text.toUtf8());
    return sealBytes(plain.view(), publicKey);
}

EncryptedObject sealTandrelObject(const QString& text, const RsaPrivateKey& signer, const RsaPublicKey& recipient)
{
    return sealSigned(signTandrelObject(text, signer), recipient);
}

OpenedContent openTandrelObjectContent(const EncryptedObject& object, const RsaPrivateKey& recipient,
                                       const RsaPublicKey& signer)
{
    return openTandrelObjectContent(object.password, object.payload.toLatin1(), recipient, signer);
}

OpenedContent openTandrelObjectContent(const QString& sealedPassword, QByteArrayView payload,
                                       const RsaPrivateKey& recipient, const RsaPublicKey& signer)
{
    QString password = decryptRSA(sealedPassword, recipient);
    auto json = decryptBase64ToBytes(payload, password);
    // The password is wiped before the result is checked, so both outcomes release it.
    cleanse(password);
    if (!json)
        throw TandrelError("Decrypting the payload failed");
    // Kept as UTF-8 bytes throughout: this runs for every reply and event.
    // A wrong key passes the padding check about once in 256 tries: garbage that is not JSON
    // means the payload did not open, and must say so rather than blame its content.
    const std::optional<SignedObjectTexts> texts = signedObjectTextsFromJsonUtf8(json->view());
    if (!texts)
        throw TandrelError("Decrypting the payload failed");
    json.reset(); // read: a large answer is not held twice
    const std::string& data = texts->data;
    const std::string& dataHash = texts->dataHash;
    const std::string& signature = texts->signature;

    // The hash is recomputed from the data; toHex gives lowercase, so a dataHash written in
    // uppercase hex does not match.
    const QByteArray hash = sha256(QByteArrayView(data.data(), qsizetype(data.size()))).toHex();
    if (!constantTimeEquals(hash, QByteArrayView(dataHash.data(), qsizetype(dataHash.size()))))
        throw TandrelError("Data hash does not match");
    // At this point hash equals dataHash, so the signature is checked over the same hex text that
    // signTandrelObject signed.
    if (!verifyRSASignature(QString::fromLatin1(hash), signer,
                            QString::fromUtf8(signature.data(), qsizetype(signature.size()))))
        throw TandrelError("Signature is not valid");

    // The returned hash is the recomputed one, equal to the writer's; the decoded content goes
    // straight into wiped storage.
    return {hash, SecureBytes::take(base64DecodeAscii(QByteArrayView(data.data(), qsizetype(data.size()))))};
}

OJson readOpenedContent(const OpenedContent& opened)
{
    // The JSON reader also rejects bytes that are not UTF-8.
    OJson result = JsonUtil::parseUtf8Document(opened.content.view());
    if (!result.is_object())
        throw TandrelError("The sealed content is not a JSON object");
    return result;
}

OJson openTandrelObject(const EncryptedObject& object, const RsaPrivateKey& recipient, const RsaPublicKey& signer)
{
    return readOpenedContent(openTandrelObjectContent(object, recipient, signer));
}

QCoro::Task<SignedTandrelObject> generateSignedTandrelObject(QString text)
{
    const RsaKeyPair pair = co_await signingKeyPair();
    co_return signTandrelObject(text, pair.privateKey);
}

QCoro::Task<EncryptedObject> encryptUsingTheServerKeyObject(QString text)
{
    const RsaPublicKey& serverKey = apiServerRsaPublicKey();
    const SignedTandrelObject signedObject = co_await generateSignedTandrelObject(std::move(text));
    co_return sealSigned(signedObject, serverKey);
}

QCoro::Task<std::optional<EncryptedObject>> encryptUsingTheOtherDevicePubKey(QString publicKeyPem, QString text)
{
    try {
        // Failures in parsing the PEM, signing or sealing are all logged and turned into an empty
        // result.
        const RsaPublicKey key = devicePublicKey(publicKeyPem);
        const SignedTandrelObject signedObject = co_await generateSignedTandrelObject(std::move(text));
        co_return sealSigned(signedObject, key);
    } catch (const std::exception& e) {
        log("encryptUsingTheOtherDevicePubKey error: " + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<OJson> decryptOurObjectUsingOurPvtKey(EncryptedObject object)
{
    const RsaKeyPair pair = co_await openingKeyPair();
    // Replies sealed for this device must carry the API server's signature.
    co_return openTandrelObject(object, pair.privateKey, apiServerRsaPublicKey());
}

QCoro::Task<OJson> decryptOurObjectUsingOurPvtKeyAndDevicePubKey(QString publicKeyPem, EncryptedObject object)
{
    const RsaKeyPair pair = co_await openingKeyPair();
    co_return openTandrelObject(object, pair.privateKey, devicePublicKey(publicKeyPem));
}

QCoro::Task<QString> decryptRSAWithMyPvtKey(QString ciphertext)
{
    const RsaKeyPair pair = co_await openingKeyPair();
    co_return decryptRSA(ciphertext, pair.privateKey);
}

std::optional<QString> encryptWithMyAESPassword(const QString& text)
{
    try {
        // A failure in getting the password or in encrypting is logged and gives none instead of
        // throwing.
        return encryptText(text, getDeviceAESPassword());
    } catch (const std::exception& e) {
        log("encryptWithMyAESPassword error: " + errorText(e));
        return std::nullopt;
    }
}

} // namespace Utils
