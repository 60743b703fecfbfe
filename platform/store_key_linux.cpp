#include "platform/secret_service.h"
#include "platform/store_key.h"
#include "platform/store_key_file.h"

#include <QDir>

#include <openssl/crypto.h>

namespace Platform {

QCoro::Task<StoreKey> loadOrCreateStoreKey(QString dataFolder)
{
    QDir().mkpath(dataFolder);
    const QString keyFile = storeKeyFilePath(dataFolder);
    // A key file means an earlier start found no keyring: keep using it, or the store would no longer open.
    if (auto key = readKeyFile(keyFile))
        co_return StoreKey{*key, StoreKeySource::KeyFile};

    if (qEnvironmentVariable("TANDREL_STORE_KEY") != "file" && SecretService::available()) {
        const SecretService::Attributes attributes{
            {"application", "tandrel"},
            {"purpose", "store-key"},
            {"folder", QDir(dataFolder).absolutePath()},
        };
        if (auto key = co_await SecretService::find(attributes)) {
            if (key->size() != 32)
                throw std::runtime_error("The store key in the keyring is damaged");
            co_return StoreKey{*key, StoreKeySource::SecretService};
        }
        QByteArray key = randomStoreKey();
        co_await SecretService::store("Tandrel store key", attributes, key);
        co_return StoreKey{key, StoreKeySource::SecretService};
    }
    co_return StoreKey{createKeyFile(keyFile), StoreKeySource::KeyFile};
}

} // namespace Platform
