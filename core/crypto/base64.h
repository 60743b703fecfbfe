#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string>

namespace Utils {
// Standard alphabet, "=" padding, no line breaks, of the UTF-8 bytes of `text`.
QString base64EncodeString(const QString& text);
// The same form of raw bytes.
QString base64Encode(QByteArrayView bytes);
// The same form as ASCII bytes, for texts that go into JSON unconverted.
std::string base64EncodeAscii(QByteArrayView bytes);
// Throws TandrelError on invalid base64 or bytes that are not UTF-8.
QString base64DecodeString(const QString& text);
// Throws TandrelError on invalid base64 (wrong alphabet or padding).
QByteArray base64DecodeBytes(const QString& text);
// The same for base64 held as bytes.
QByteArray base64DecodeAscii(QByteArrayView text);
// Throws TandrelError when the bytes are not valid UTF-8.
QString strictUtf8(const QByteArray& bytes);
} // namespace Utils
