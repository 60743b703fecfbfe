/*
 * Covers the server's side of unsealing and signature checking, and also loads its PEM key and
 * tests WireGuard key encodings. openEncryptedObject and signedContent come before checkSignature,
 * which needs the signer's key as found from that content.
 */
#include "devnet/server_crypto.h"

#include "core/common/error.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/base64.h"
#include "core/crypto/digest.h"
#include "core/crypto/rsa_ops.h"

#include <QFile>

namespace DevnetCrypto {

SignedTandrelObject openEncryptedObject(const EncryptedObject& object, const RsaPrivateKey& serverKey)
{
    // The RSA-sealed password unlocks the symmetric payload; an empty result from decryptText is
    // reported as a failed decryption.
    QString password = Utils::decryptRSA(object.password, serverKey);
    auto json = Utils::decryptText(object.payload, password);
    if (!json)
        throw TandrelError("Decrypting the payload failed");
    return SignedTandrelObject::fromJson(JsonUtil::parse(*json));
}

QString signedContent(const SignedTandrelObject& signedObject)
{
    return Utils::base64DecodeString(signedObject.data);
}

void checkSignature(const SignedTandrelObject& signedObject, const RsaPublicKey& signerKey)
{
    // The hash is recomputed from data and compared with the stated one before the signature over
    // it is checked, so a signature cannot vouch for a hash the data does not produce.
    const QString hash = Utils::hashText(signedObject.data);
    if (!Utils::constantTimeEquals(hash.toLatin1(), signedObject.dataHash.toUtf8()))
        throw TandrelError("Data hash does not match");
    if (!Utils::verifyRSASignature(hash, signerKey, signedObject.signature))
        throw TandrelError("Signature is not valid");
}

RsaPrivateKey readPrivateKeyFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw TandrelError(QString("Cannot read the key file %1: %2").arg(path, f.errorString()));
    try {
        return Utils::parseRsaPrivateKeyFromPEM(QString::fromLatin1(f.readAll()));
    } catch (const TandrelError& e) {
        // The parser's message is kept but prefixed with the path, so the caller learns which file
        // failed.
        throw TandrelError(QString("%1 holds no RSA private key: %2").arg(path, e.message()));
    }
}

bool isWireGuardKey(const QString& key)
{
    try {
        // A decoding error counts as "not a key", so callers never see an exception.
        return Utils::base64DecodeBytes(key).size() == 32;
    } catch (const TandrelError&) {
        return false;
    }
}

} // namespace DevnetCrypto
