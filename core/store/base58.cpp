/*
 * Encodes bytes as Base58 text. It reads the bytes as one big-endian number and divides it
 * repeatedly by 58, one digit per pass. base58EncodeString applies the same to the UTF-8 form of a
 * text.
 */
#include "core/store/base58.h"

#include <algorithm>
#include <vector>

namespace Utils {

static constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

QString base58Encode(const QByteArray& bytes)
{
    // Repeated division of the big-endian number by 58, digits collected least significant first.
    std::vector<unsigned char> number(bytes.begin(), bytes.end());
    qsizetype zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0)
        ++zeros;

    std::string digits;
    // About 1.38 characters per byte: 32 bytes reserve 45.
    digits.reserve(bytes.size() * 138 / 100 + 1);
    qsizetype start = zeros;
    while (start < qsizetype(number.size())) {
        unsigned remainder = 0;
        for (qsizetype i = start; i < qsizetype(number.size()); ++i) {
            // The remainder is below 58, so value stays below 58*256 and cannot overflow.
            unsigned value = (remainder << 8) | number[i];
            number[i] = static_cast<unsigned char>(value / 58);
            remainder = value % 58;
        }
        digits.push_back(kAlphabet[remainder]);
        // Quotient bytes that have become zero are skipped; the loop ends when the number is zero.
        while (start < qsizetype(number.size()) && number[start] == 0)
            ++start;
    }
    // Leading zero bytes produced no digits above, so each adds a "1": bytes 00 01 give "12".
    digits.append(static_cast<size_t>(zeros), '1');
    std::reverse(digits.begin(), digits.end());
    return QString::fromLatin1(digits.data(), qsizetype(digits.size()));
}

QString base58EncodeString(const QString& text)
{
    return base58Encode(text.toUtf8());
}

} // namespace Utils
