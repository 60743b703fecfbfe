#pragma once

#include "core/records/wireguard_key_model.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Utils {
// X25519 of a 32-byte scalar (clamped as X25519 does) and a 32-byte u-coordinate. Throws
// TandrelError on a wrong length or a low-order point (an all-zero result).
QByteArray x25519(QByteArrayView scalar, QByteArrayView u);
// X25519 of the private key and the base point 9.
QByteArray x25519PublicKey(QByteArrayView privateKey);
// A fresh clamped private key and its public key, both in base64.
WireGuardKeyModel generateWireGuardKeyPair();
// The 32-character AES password two X25519 key pairs share: base64 of the shared secret,
// base58 of that text, padded on the right with "0" and cut to 32 characters. Throws
// TandrelError on malformed keys.
QString getSharedKeyFromCurve(const QString& privateKey, const QString& publicKey);
} // namespace Utils
