#include "core/crypto/sealed_object.h"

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

namespace Utils {

namespace {

// Both give copies: QCoro 0.8 moves from a non-const lvalue given to co_return.
QCoro::Task<RsaKeyPair> signingKeyPair()
{
    if (!AppState::deviceRsaKeyPair)
        co_await generateAndSaveUserKeys();
    if (!AppState::deviceRsaKeyPair)
        throw TandrelError("No device key pair");
    co_return RsaKeyPair(*AppState::deviceRsaKeyPair);
}

QCoro::Task<RsaKeyPair> openingKeyPair()
{
    if (AppState::deviceRsaKeyPair)
        co_return RsaKeyPair(*AppState::deviceRsaKeyPair);
    co_return co_await getDeviceRSAKeyPair();
}

} // namespace

SignedTandrelObject signTandrelObject(const QString& text, const RsaPrivateKey& signer)
{
    SignedTandrelObject object;
    object.data = base64EncodeString(text);
    object.dataHash = hashText(object.data);
    object.signature = signWithRSAPrivateKey(object.dataHash, signer);
    return object;
}

EncryptedObject encryptOurObject(const QString& text, const RsaPublicKey& publicKey)
{
    QString password = generateRandomCode(32);
    auto payload = encryptText(text, password);
    if (!payload) {
        cleanse(password);
        throw TandrelError("Encrypting the payload failed");
    }
    EncryptedObject object{encryptRSA(password, publicKey), *payload};
    cleanse(password);
    return object;
}

EncryptedObject sealTandrelObject(const QString& text, const RsaPrivateKey& signer, const RsaPublicKey& recipient)
{
    return encryptOurObject(JsonUtil::dump(signTandrelObject(text, signer).toJson()), recipient);
}

OJson openTandrelObject(const EncryptedObject& object, const RsaPrivateKey& recipient, const RsaPublicKey& signer)
{
    QString password = decryptRSA(object.password, recipient);
    auto json = decryptText(object.payload, password);
    cleanse(password);
    if (!json)
        throw TandrelError("Decrypting the payload failed");
    const SignedTandrelObject signedObject = SignedTandrelObject::fromJson(JsonUtil::parse(*json));
    cleanse(*json);

    const QString hash = hashText(signedObject.data);
    if (!constantTimeEquals(hash.toLatin1(), signedObject.dataHash.toUtf8()))
        throw TandrelError("Data hash does not match");
    if (!verifyRSASignature(hash, signer, signedObject.signature))
        throw TandrelError("Signature is not valid");

    QString content = base64DecodeString(signedObject.data);
    OJson result = JsonUtil::parse(content);
    cleanse(content);
    if (!result.is_object())
        throw TandrelError("The sealed content is not a JSON object");
    return result;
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
    co_return encryptOurObject(JsonUtil::dump(signedObject.toJson()), serverKey);
}

QCoro::Task<std::optional<EncryptedObject>> encryptUsingTheOtherDevicePubKey(QString publicKeyPem, QString text)
{
    try {
        const RsaPublicKey key = parseRsaPublicKeyFromPem(publicKeyPem);
        const SignedTandrelObject signedObject = co_await generateSignedTandrelObject(std::move(text));
        co_return encryptOurObject(JsonUtil::dump(signedObject.toJson()), key);
    } catch (const std::exception& e) {
        log("encryptUsingTheOtherDevicePubKey error: " + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<OJson> decryptOurObjectUsingOurPvtKey(EncryptedObject object)
{
    const RsaKeyPair pair = co_await openingKeyPair();
    co_return openTandrelObject(object, pair.privateKey, apiServerRsaPublicKey());
}

QCoro::Task<OJson> decryptOurObjectUsingOurPvtKeyAndDevicePubKey(QString publicKeyPem, EncryptedObject object)
{
    const RsaKeyPair pair = co_await openingKeyPair();
    co_return openTandrelObject(object, pair.privateKey, parseRsaPublicKeyFromPem(publicKeyPem));
}

QCoro::Task<QString> decryptRSAWithMyPvtKey(QString ciphertext)
{
    const RsaKeyPair pair = co_await openingKeyPair();
    co_return decryptRSA(ciphertext, pair.privateKey);
}

std::optional<QString> encryptWithMyAESPassword(const QString& text)
{
    try {
        return encryptText(text, getDeviceAESPassword());
    } catch (const std::exception& e) {
        log("encryptWithMyAESPassword error: " + errorText(e));
        return std::nullopt;
    }
}

} // namespace Utils
