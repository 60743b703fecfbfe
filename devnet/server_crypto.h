#pragma once

#include "core/crypto/rsa_key.h"
#include "core/records/signed_tandrel_object.h"

#include <QString>

// The server's half of the sealed envelope. A device opens an answer knowing who signed
// it; the server learns who signed a request only from its content, so it opens first and
// checks the signature against the key of the device the request names afterwards.
namespace DevnetCrypto {

// The signed object inside a request sealed for the server, not yet checked. Throws
// TandrelError when it cannot be opened.
SignedTandrelObject openEncryptedObject(const EncryptedObject& object, const RsaPrivateKey& serverKey);
// The content text of a signed object, without any check.
QString signedContent(const SignedTandrelObject& signedObject);
// Throws TandrelError "Data hash does not match" or "Signature is not valid".
void checkSignature(const SignedTandrelObject& signedObject, const RsaPublicKey& signerKey);

// The server's private key from a PEM file. Throws TandrelError naming the file.
RsaPrivateKey readPrivateKeyFile(const QString& path);
// True for base64 of exactly 32 bytes (a WireGuard key).
bool isWireGuardKey(const QString& key);

} // namespace DevnetCrypto
