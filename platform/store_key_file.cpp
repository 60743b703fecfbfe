/*
 * Keeps the store's sealing key in a file of the data folder: readKeyFile checks an existing file,
 * createKeyFile writes a new random key only when no file exists yet, and the two path helpers
 * name the key file and the keyring marker.
 */
#include "platform/store_key.h"

#include "platform/store_key_file.h"

#include <QDir>
#include <QFile>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

QString storeKeyFilePath(const QString& dataFolder)
{
    return QDir(dataFolder).filePath("store.key");
}

QString storeKeyringMarkerPath(const QString& dataFolder)
{
    return QDir(dataFolder).filePath("store.key.keyring");
}

QByteArray randomStoreKey()
{
    QByteArray key(32, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) != 1)
        throw std::runtime_error("No random bytes for the store key");
    return key;
}

std::optional<QByteArray> readKeyFile(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Cannot read the store key file " + path).toStdString());
    // Reading one byte past 32 tells a long file from a good one: a 40-byte file yields 33 bytes
    // and is refused, and a 20-byte file yields 20.
    QByteArray key = f.read(33);
    // A short key would seal the store under a guessable key; a new one would set it aside.
    if (key.size() != 32)
        throw StoreKeyUnavailable(("The store key file " + path + " is damaged (" + QString::number(key.size())
                                   + " bytes instead of 32); the store was left as it is")
                                      .toStdString());
    // Tighten a file whose mode was widened by hand.
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
    return key;
}

QByteArray createKeyFile(const QString& path)
{
    QByteArray key = randomStoreKey();
    QByteArray native = QFile::encodeName(path);
    // O_EXCL: never overwrite a key that another start wrote first.
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // The unused random key is wiped before either way out.
        OPENSSL_cleanse(key.data(), size_t(key.size()));
        // EEXIST means a start running at the same time wrote its key first, so that key is read
        // instead of this one.
        if (errno == EEXIST)
            return *readKeyFile(path);
        throw std::runtime_error(("Cannot create the store key file " + path).toStdString());
    }
    // fsync puts the key on disk before anything is sealed under it.
    bool ok = ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        throw std::runtime_error(("Cannot write the store key file " + path).toStdString());
    }
    return key;
}

} // namespace Platform
