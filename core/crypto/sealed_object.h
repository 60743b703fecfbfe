#pragma once

#include "core/common/json.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/secure_bytes.h"
#include "core/records/signed_tandrel_object.h"

#include <QString>
#include <optional>
#include <qcorotask.h>

// Everything sent to a server or another device: the content signed by its writer, then
// sealed under a fresh password that only the recipient's RSA key opens.
namespace Utils {

// Signed with the device key (made first when there is none yet).
QCoro::Task<SignedTandrelObject> generateSignedTandrelObject(QString text);
// Seals `text` for `publicKey` (no signing). Throws TandrelError on failure.
EncryptedObject encryptOurObject(const QString& text, const RsaPublicKey& publicKey);
// Signed by this device, sealed for the API server: the request body of every API call.
QCoro::Task<EncryptedObject> encryptUsingTheServerKeyObject(QString text);
// Signed by this device, sealed for the device that published `publicKeyPem`; none on
// failure (logged).
QCoro::Task<std::optional<EncryptedObject>> encryptUsingTheOtherDevicePubKey(QString publicKeyPem, QString text);

// Opens an object sealed for this device and signed by the API server / by the device that
// published `publicKeyPem`, giving its content. Throws TandrelError: "Data hash does not
// match", "Signature is not valid", or the reason it could not be opened.
QCoro::Task<OJson> decryptOurObjectUsingOurPvtKey(EncryptedObject object);
QCoro::Task<OJson> decryptOurObjectUsingOurPvtKeyAndDevicePubKey(QString publicKeyPem, EncryptedObject object);

// RSA-decrypts with the device key.
QCoro::Task<QString> decryptRSAWithMyPvtKey(QString ciphertext);
// encryptText under the device AES password; none on failure.
std::optional<QString> encryptWithMyAESPassword(const QString& text);

// The same layers with explicit keys, for the servers of the development network and for
// callers that hold the keys already.
SignedTandrelObject signTandrelObject(const QString& text, const RsaPrivateKey& signer);
EncryptedObject sealTandrelObject(const QString& text, const RsaPrivateKey& signer, const RsaPublicKey& recipient);
// Decrypts with `recipient`, checks the hash and `signer`'s signature; the content must be
// a JSON object.
OJson openTandrelObject(const EncryptedObject& object, const RsaPrivateKey& recipient, const RsaPublicKey& signer);
// openTandrelObject in two steps, for a caller that can skip reading a content it has seen
// before: the content checked but not yet read, with the writer's hash of it (equal contents
// have equal hashes), then the content read.
struct OpenedContent {
    QByteArray dataHash; // hex, as signed
    SecureBytes content;
};
OpenedContent openTandrelObjectContent(const EncryptedObject& object, const RsaPrivateKey& recipient,
                                       const RsaPublicKey& signer);
// The same with the sealed object's members as read (the payload's base64 as bytes).
OpenedContent openTandrelObjectContent(const QString& sealedPassword, QByteArrayView payload,
                                       const RsaPrivateKey& recipient, const RsaPublicKey& signer);
OJson readOpenedContent(const OpenedContent& opened);

} // namespace Utils
