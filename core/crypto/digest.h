#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Utils {
// SHA-256 of the UTF-8 bytes of `text` as 64 lower-case hexadecimal digits.
QString hashText(const QString& text);
// The 32 raw bytes of SHA-256.
QByteArray sha256(QByteArrayView bytes);
// Equal lengths and equal bytes, in time independent of where they differ.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);
} // namespace Utils
