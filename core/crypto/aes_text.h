#pragma once

#include "core/crypto/secure_bytes.h"

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace Utils {
// AES-CBC with PKCS#7 padding of the UTF-8 bytes of `content`. The key is the UTF-8 bytes of
// `password` (16, 24 or 32 of them) and the IV the first 16 characters of it, so equal
// inputs give equal ciphertexts. Base64 result; none on any failure.
std::optional<QString> encryptText(const QString& content, const QString& password);
// The reverse. None on any failure (bad base64, wrong key length, bad padding, a plaintext
// that is not UTF-8, which is what a wrong key gives when its padding happens to pass).
std::optional<QString> decryptText(const QString& ciphertext, const QString& password);

// The same rule on bytes, for callers that never need the text form.
std::optional<QString> encryptBytes(QByteArrayView plain, const QString& password);
std::optional<SecureBytes> decryptToBytes(const QString& ciphertext, const QString& password);
// The same with the base64 held as bytes (a large answer need not pass through a text).
std::optional<SecureBytes> decryptBase64ToBytes(QByteArrayView ciphertext, const QString& password);
} // namespace Utils
