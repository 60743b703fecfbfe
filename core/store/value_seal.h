#pragma once

#include <QByteArray>
#include <optional>

// AES-256-GCM sealing of one stored value. The associated data binds a value to its
// stored key, so a value copied under another key no longer opens.
// Layout: version byte 1 | 12-byte nonce | ciphertext | 16-byte tag.
namespace ValueSeal {
constexpr int kKeySize = 32;
QByteArray seal(const QByteArray& key, const QByteArray& plaintext, const QByteArray& associatedData);
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed, const QByteArray& associatedData);
} // namespace ValueSeal
