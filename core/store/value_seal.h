#pragma once

#include <QByteArray>
#include <memory>
#include <optional>

// AES-256-GCM sealing of stored values. The associated data binds a value to its stored
// key, so a value copied under another key no longer opens.
// Layout: version byte 1 | 12-byte nonce | ciphertext | 16-byte tag.
// One sealer per thread: it keeps its cipher context between values.
class ValueSealer {
public:
    static constexpr int kKeySize = 32;

    explicit ValueSealer(QByteArray key); // throws TandrelError on a wrong key size
    ~ValueSealer();
    ValueSealer(const ValueSealer&) = delete;
    ValueSealer& operator=(const ValueSealer&) = delete;

    QByteArray seal(const QByteArray& plaintext, const QByteArray& associatedData);
    // The same into a buffer the caller keeps, so that sealing many values reuses one
    // allocation.
    void sealInto(const QByteArray& plaintext, const QByteArray& associatedData, QByteArray& out);
    std::optional<QByteArray> open(const QByteArray& sealed, const QByteArray& associatedData);
    // The same into a buffer the caller keeps, so that opening many values reuses one
    // allocation; on false the buffer's content is unspecified.
    bool openInto(const QByteArray& sealed, const QByteArray& associatedData, QByteArray& plain);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
