#pragma once

#include <QByteArray>
#include <QString>

namespace Utils {
// Base58 (Bitcoin alphabet) of raw bytes; one leading "1" per leading zero byte.
QString base58Encode(const QByteArray& bytes);
// Base58 of the UTF-8 bytes of a text: the form under which every logical key is stored.
QString base58EncodeString(const QString& text);
} // namespace Utils
