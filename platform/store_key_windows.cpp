// DPAPI protection of the store key; compiled on Windows only.
#include "platform/store_key.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <windows.h>
#include <dpapi.h>

#include <openssl/rand.h>

#include <stdexcept>

namespace Platform {

QString storeKeyFilePath(const QString& dataFolder)
{
    return QDir(dataFolder).filePath("store.key.dpapi");
}

QCoro::Task<StoreKey> loadOrCreateStoreKey(QString dataFolder)
{
    QDir().mkpath(dataFolder);
    const QString path = storeKeyFilePath(dataFolder);
    QFile existing(path);
    // When the file opens, its whole content is the DPAPI blob that decrypts to the key.
    if (existing.open(QIODevice::ReadOnly)) {
        QByteArray blob = existing.readAll();
        DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
        DATA_BLOB out{};
        // CRYPTPROTECT_UI_FORBIDDEN makes DPAPI fail instead of prompting; a blob that does not
        // open for this user ends here as a plain runtime_error, not StoreKeyUnavailable.
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            throw std::runtime_error("The store key does not open for this user");
        QByteArray key(reinterpret_cast<const char*>(out.pbData), int(out.cbData));
        // The key is copied out first; DPAPI's plaintext buffer is then cleared and released with
        // LocalFree.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        if (key.size() != 32)
            throw std::runtime_error("The store key is damaged");
        co_return StoreKey{key, StoreKeySource::Dpapi};
    }
    QByteArray key(32, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1)
        throw std::runtime_error("No random bytes for the store key");
    // The new key is protected for the current user, and the description travels inside the blob.
    DATA_BLOB in{DWORD(key.size()), reinterpret_cast<BYTE*>(key.data())};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Tandrel store key", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw std::runtime_error("Cannot protect the store key");
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial blob for the next start to reject.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char*>(out.pbData), qint64(out.cbData)) == qint64(out.cbData)
        && file.commit();
    LocalFree(out.pbData);
    if (!ok)
        throw std::runtime_error("Cannot write the store key");
    co_return StoreKey{key, StoreKeySource::Dpapi};
}

} // namespace Platform
