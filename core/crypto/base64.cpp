#include "core/crypto/base64.h"

#include "core/common/error.h"

#include <QStringDecoder>

namespace Utils {

QString base64EncodeString(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QByteArray base64DecodeBytes(const QString& text)
{
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Qt accepts unpadded input; the standard form always pads to a multiple of four.
    if (!result || text.size() % 4 != 0 || text.contains(QChar('\n')))
        throw TandrelError("Invalid base64 text");
    return *result;
}

QString strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw TandrelError("Invalid UTF-8 text");
    return text;
}

QString base64DecodeString(const QString& text)
{
    return strictUtf8(base64DecodeBytes(text));
}

} // namespace Utils
