#include "platform/secret_service.h"
#include "platform/store_key.h"
#include "platform/store_key_file.h"

#include <QDir>
#include <QFile>

#include <openssl/crypto.h>

namespace Platform {

namespace {

// Written once the key lives in the keyring, so that a later start without the keyring
// refuses instead of sealing a new store under a key file and setting the real one aside.
void markKeyInKeyring(const QString& marker)
{
    if (QFile::exists(marker))
        return;
    QFile f(marker);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error(("Cannot write " + marker + ": " + f.errorString()).toStdString());
    f.write("The key of this folder's store is kept in the desktop keyring (Secret Service).\n");
}

} // namespace

QCoro::Task<StoreKey> loadOrCreateStoreKey(QString dataFolder)
{
    QDir().mkpath(dataFolder);
    const QString keyFile = storeKeyFilePath(dataFolder);
    // A key file means an earlier start found no keyring: keep using it, or the store would no longer open.
    if (auto key = readKeyFile(keyFile))
        co_return StoreKey{*key, StoreKeySource::KeyFile};

    const QString marker = storeKeyringMarkerPath(dataFolder);
    const bool keyringWanted = qEnvironmentVariable("TANDREL_STORE_KEY") != "file";
    if (keyringWanted && SecretService::available()) {
        const SecretService::Attributes attributes{
            {"application", "tandrel"},
            {"purpose", "store-key"},
            {"folder", QDir(dataFolder).absolutePath()},
        };
        if (auto key = co_await SecretService::find(attributes)) {
            if (key->size() != 32)
                throw StoreKeyUnavailable("The store key in the keyring is damaged; the store was left as it is");
            markKeyInKeyring(marker);
            co_return StoreKey{*key, StoreKeySource::SecretService};
        }
        QByteArray key = randomStoreKey();
        co_await SecretService::store("Tandrel store key", attributes, key);
        markKeyInKeyring(marker);
        co_return StoreKey{key, StoreKeySource::SecretService};
    }
    if (QFile::exists(marker))
        throw StoreKeyUnavailable(
            ("The desktop keyring (Secret Service) is unavailable, and the store in " + dataFolder
             + " is sealed with a key kept there. Start Tandrel in your desktop session, where the keyring "
               "answers; nothing was changed.")
                .toStdString());
    co_return StoreKey{createKeyFile(keyFile), StoreKeySource::KeyFile};
}

} // namespace Platform
