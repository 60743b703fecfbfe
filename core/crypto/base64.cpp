#include "core/crypto/base64.h"

#include "core/common/error.h"

#include <QStringDecoder>

#include <openssl/evp.h>

namespace Utils {

namespace {

// Branch-free, so that the check of a whole text runs on vectors.
constexpr bool isBase64Digit(unsigned char c)
{
    return ((c >= 'A') & (c <= 'Z')) | ((c >= 'a') & (c <= 'z')) | ((c >= '0') & (c <= '9')) | (c == '+') | (c == '/');
}

} // namespace

QString base64Encode(QByteArrayView bytes)
{
    QByteArray out(4 * ((bytes.size() + 2) / 3) + 1, Qt::Uninitialized);
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    return QString::fromLatin1(out.constData(), len);
}

std::string base64EncodeAscii(QByteArrayView bytes)
{
    // One more for the NUL that EVP_EncodeBlock writes.
    std::string out(std::size_t(4 * ((bytes.size() + 2) / 3) + 1), '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(len));
    return out;
}

QString base64EncodeString(const QString& text)
{
    return base64Encode(text.toUtf8());
}

QByteArray base64DecodeBytes(const QString& text)
{
    // Characters outside Latin-1 become "?", which is not base64 either.
    return base64DecodeAscii(text.toLatin1());
}

QByteArray base64DecodeAscii(QByteArrayView text)
{
    // The standard form only: its alphabet, padded to a multiple of four, "=" only at the end,
    // nothing else (no line breaks or blanks).
    const qsizetype n = text.size();
    qsizetype padding = 0;
    if (n % 4 == 0 && n > 0) {
        padding = text[n - 1] == '=' ? (text[n - 2] == '=' ? 2 : 1) : 0;
    }
    bool ok = n % 4 == 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (qsizetype i = 0; i < n - padding; ++i)
        ok &= isBase64Digit(p[i]);
    if (!ok)
        throw TandrelError("Invalid base64 text");
    QByteArray out(n / 4 * 3, Qt::Uninitialized);
    const int len = n ? EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()), int(n))
                      : 0;
    if (len < 0 || len != out.size())
        throw TandrelError("Invalid base64 text");
    out.truncate(len - padding);
    return out;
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
