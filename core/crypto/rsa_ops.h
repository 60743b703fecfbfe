#pragma once

#include "core/crypto/rsa_key.h"

#include <QString>

namespace Utils {

// RSA PKCS#1 v1.5 encryption of the UTF-8 bytes of `text` in one block, as base64. Throws
// TandrelError "Input data too large" past the block's capacity (245 bytes for RSA-2048).
QString encryptRSA(const QString& text, const RsaPublicKey& publicKey);
// Throws TandrelError on bad base64, a block that does not decrypt or unpad, or bytes
// that are not UTF-8.
QString decryptRSA(const QString& ciphertext, const RsaPrivateKey& privateKey);

// RSASSA-PKCS1-v1_5 with SHA-256 over the UTF-8 bytes of `text`, as base64.
QString signWithRSAPrivateKey(const QString& text, const RsaPrivateKey& privateKey);
// Accepts the SHA-256 DigestInfo with or without its NULL parameters; anything that does not
// decode, unpad or match gives false.
bool verifyRSASignature(const QString& text, const RsaPublicKey& publicKey, const QString& signature);

} // namespace Utils
