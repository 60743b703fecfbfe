#include "core/crypto/random_code.h"

#include "core/common/error.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <mutex>

#ifdef Q_OS_UNIX
#include <pthread.h>
#endif

namespace Utils {

namespace {

constexpr char kCodeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kPairingAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kAlphabetSize = 62;
// Bytes at or above the largest multiple of 62 are drawn again, so every index is equally likely.
constexpr int kAcceptBelow = 256 - 256 % kAlphabetSize;

// Bytes of the secure random source taken a block at a time: each draw from the source costs
// as much as a long run of its output (locking, a fork check, a new cipher key), and every
// sealed object and event draws a password. A byte handed out is wiped from the block at once;
// a child made by fork starts with an empty block instead of its parent's bytes.
class RandomReserve {
public:
    static RandomReserve& instance()
    {
        static RandomReserve reserve;
        return reserve;
    }

    void take(unsigned char* out, std::size_t count)
    {
        std::lock_guard lock(m_mutex);
        while (count > 0) {
            if (m_next == sizeof m_bytes) {
                secureRandomBytes(m_bytes, sizeof m_bytes);
                m_next = 0;
            }
            const std::size_t n = std::min(count, sizeof m_bytes - m_next);
            std::memcpy(out, m_bytes + m_next, n);
            OPENSSL_cleanse(m_bytes + m_next, n);
            m_next += n;
            out += n;
            count -= n;
        }
    }

private:
    RandomReserve()
    {
#ifdef Q_OS_UNIX
        pthread_atfork([] { instance().m_mutex.lock(); }, [] { instance().m_mutex.unlock(); },
                       [] {
                           RandomReserve& r = instance();
                           r.emptyLocked();
                           r.m_mutex.unlock();
                       });
#endif
    }
    ~RandomReserve() { emptyLocked(); }

    void emptyLocked()
    {
        OPENSSL_cleanse(m_bytes, sizeof m_bytes);
        m_next = sizeof m_bytes;
    }

    std::mutex m_mutex;
    unsigned char m_bytes[512];
    std::size_t m_next = sizeof m_bytes;
};

QString draw(const char* alphabet, int count)
{
    QString out;
    if (count <= 0)
        return out;
    out.reserve(count);
    unsigned char pool[64];
    while (out.size() < count) {
        // About one byte in thirty is drawn again: ask for what is missing.
        const std::size_t want = std::min<std::size_t>(sizeof pool, std::size_t(count - out.size()));
        RandomReserve::instance().take(pool, want);
        for (std::size_t i = 0; i < want; ++i) {
            if (pool[i] < kAcceptBelow)
                out.append(QLatin1Char(alphabet[pool[i] % kAlphabetSize]));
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
