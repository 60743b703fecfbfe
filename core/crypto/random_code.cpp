#include "core/crypto/random_code.h"

#include "core/common/error.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace Utils {

namespace {

constexpr char kCodeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kPairingAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kAlphabetSize = 62;
// Bytes at or above the largest multiple of 62 are drawn again, so every index is equally likely.
constexpr int kAcceptBelow = 256 - 256 % kAlphabetSize;

QString draw(const char* alphabet, int count)
{
    QString out;
    if (count <= 0)
        return out;
    out.reserve(count);
    unsigned char pool[64];
    while (out.size() < count) {
        secureRandomBytes(pool, sizeof pool);
        for (unsigned char b : pool) {
            if (b >= kAcceptBelow)
                continue;
            out.append(QLatin1Char(alphabet[b % kAlphabetSize]));
            if (out.size() == count)
                break;
        }
    }
    OPENSSL_cleanse(pool, sizeof pool);
    return out;
}

} // namespace

void secureRandomBytes(unsigned char* out, int count)
{
    if (count > 0 && RAND_bytes(out, count) != 1)
        throw TandrelError("The secure random source failed");
}

QString generateRandomCode(int count)
{
    return draw(kCodeAlphabet, count);
}

QString generateSecureRandomString()
{
    const QString c = draw(kPairingAlphabet, 12);
    return c.mid(0, 4) + '-' + c.mid(4, 4) + '-' + c.mid(8, 4);
}

} // namespace Utils
