#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// Bytes that held a key, a password or a plaintext: overwritten before the memory is freed.
// Fixed size once made, so no copy is ever left behind by a reallocation.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(qsizetype size);
    SecureBytes(const void* data, qsizetype size);
    // Copies `bytes` and wipes the source when nothing else holds it.
    static SecureBytes take(QByteArray&& bytes);
    ~SecureBytes();

    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;

    unsigned char* data() { return m_data.get(); }
    const unsigned char* data() const { return m_data.get(); }
    const char* constData() const { return reinterpret_cast<const char*>(m_data.get()); }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QByteArrayView view() const { return {constData(), m_size}; }
    // Shortens the visible length; the whole buffer is still wiped when freed.
    void truncate(qsizetype size);

private:
    void wipe();
    std::unique_ptr<unsigned char[]> m_data;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

namespace Utils {
// Overwrites and empties a buffer that nothing else shares (a shared one is only let go).
void cleanse(QByteArray& bytes);
void cleanse(QString& text);
} // namespace Utils
