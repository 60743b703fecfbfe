/*
 * Implements the wipe-on-free buffer and the cleanse helpers, both overwriting memory with
 * OPENSSL_cleanse. SecureBytes keeps its capacity apart from its size, so truncate shortens only
 * the visible length while wipe still covers the whole allocation. Moves hand over the buffer and
 * both counts and leave the source empty.
 */
#include "core/crypto/secure_bytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

SecureBytes::SecureBytes(qsizetype size)
    : m_data(size > 0 ? new unsigned char[size]() : nullptr), m_size(size > 0 ? size : 0), m_capacity(m_size)
{
}

SecureBytes::SecureBytes(const void* data, qsizetype size) : SecureBytes(size)
{
    if (m_size)
        std::memcpy(m_data.get(), data, m_size);
}

SecureBytes SecureBytes::take(QByteArray&& bytes)
{
    SecureBytes out(bytes.constData(), bytes.size());
    // The source is copied before it is cleansed; a shared source is only released.
    Utils::cleanse(bytes);
    return out;
}

SecureBytes::~SecureBytes() { wipe(); }

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)), m_capacity(std::exchange(other.m_capacity, 0))
{
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other) {
        // The target's old buffer is wiped before the other's takes its place.
        wipe();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void SecureBytes::truncate(qsizetype size)
{
    // Negative sizes and sizes that would grow the buffer are ignored.
    if (size >= 0 && size < m_size)
        m_size = size;
}

void SecureBytes::wipe()
{
    if (m_data)
        OPENSSL_cleanse(m_data.get(), size_t(m_capacity));
    m_data.reset();
    m_size = m_capacity = 0;
}

namespace Utils {

void cleanse(QByteArray& bytes)
{
    // data() on a shared array would detach and wipe only the new copy.
    if (bytes.isDetached() && !bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    // Assigning an empty array releases this reference even when the data was shared and could not
    // be wiped.
    bytes = QByteArray();
}

void cleanse(QString& text)
{
    if (text.isDetached() && !text.isEmpty())
        OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    text = QString();
}

} // namespace Utils
