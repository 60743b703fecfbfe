/*
 * Holds the application's single SecureStore and sends each read, write and delete here to it
 * under the base58 form of the logical key. openStorage must run first: until a box is installed,
 * reads return none, saves are only logged and deletes throw. The two user-defaults helpers stand
 * apart and use the platform preferences instead.
 */
#include "core/store/storage.h"

#include "core/common/error.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/store/base58.h"
#include "core/store/store_keys.h"
#include "platform/preferences.h"
#include "platform/store_key.h"

#include <openssl/crypto.h>

namespace Utils {

namespace {
std::unique_ptr<SecureStore>& box()
{
    // A function-local static is created on first call, so it exists whatever the order of static
    // initialisation.
    static std::unique_ptr<SecureStore> instance;
    return instance;
}
} // namespace

SecureStore* storage()
{
    return box().get();
}

void setStorage(std::unique_ptr<SecureStore> store)
{
    box() = std::move(store);
}

QCoro::Task<> openStorage(QString folder)
{
    Platform::StoreKey key = co_await Platform::loadOrCreateStoreKey(folder);
    SecureStore::Opened opened = co_await SecureStore::open(folder, key.key);
    // Wipes this copy of the key bytes once open has completed, whether or not the earlier file
    // was usable.
    OPENSSL_cleanse(key.key.data(), size_t(key.key.size()));
    if (!opened.problem.isEmpty())
        log(QString("%1; it was kept as %2 and the application starts as a new installation.")
                .arg(opened.problem, opened.setAside));
    // Write failures reach here as signals after the queuing call has already returned, so they
    // can only be logged.
    QObject::connect(opened.store.get(), &SecureStore::writeFailed,
                     [](const QString& error) { log("saveToSecureStore error: " + error); });
    setStorage(std::move(opened.store));
}

void saveToSecureStore(const QString& key, const QString& value)
{
    try {
        if (!storage())
            throw TandrelError("the store is not open");
        // Reads and deletes apply the same base58 encoding, so "rsaPvtKey" is always found under
        // one stored key.
        storage()->insert(base58EncodeString(key), value);
    } catch (const std::exception& e) {
        log("saveToSecureStore error: " + errorText(e));
    }
}

std::optional<QByteArray> getUtf8FromSecureStore(const QString& key)
{
    try {
        if (!storage())
            throw TandrelError("the store is not open");
        return storage()->valueUtf8(base58EncodeString(key));
    } catch (const std::exception& e) {
        log("getFromSecureStore error: " + errorText(e));
        return std::nullopt;
    }
}

std::optional<QString> getFromSecureStore(const QString& key)
{
    const std::optional<QByteArray> utf8 = getUtf8FromSecureStore(key);
    return utf8 ? std::optional<QString>(QString::fromUtf8(*utf8)) : std::nullopt;
}

void deleteFromSecureStore(const QString& key)
{
    // Unlike saving and reading, a missing box here throws to the caller instead of being logged.
    if (!storage())
        throw TandrelError("the store is not open");
    storage()->remove(base58EncodeString(key));
}

void cleanStorage()
{
    for (const QString& key : {StoreKeys::tandrelData, StoreKeys::wgPvtKey, StoreKeys::wgPubKey, StoreKeys::rsaPvtKey,
                               StoreKeys::rsaPubKey, StoreKeys::aesUserPassword, StoreKeys::aesCertsForDevicePasswordKey,
                               StoreKeys::userTandrelMapKey, StoreKeys::allChatsKey2, StoreKeys::deviceNamesKey})
        deleteFromSecureStore(key);
    // The per-user entries are named by the keys of AppState::userTandrelMap, read here before
    // resetAllFields runs.
    for (const QString& tandrelID : AppState::userTandrelMap.keys())
        deleteFromSecureStore(StoreKeys::userTandrelKey(tandrelID));
    GroupUtils::removeMyLocalUserGroupModel();
    AppState::resetAllFields();
}

bool saveToUserDefaults(bool value)
{
    try {
        return Platform::Preferences::write(StoreKeys::isEncryptedApp2, value);
    } catch (...) {
        return false;
    }
}

std::optional<bool> readFromUserDefaults()
{
    try {
        auto value = Platform::Preferences::read(StoreKeys::isEncryptedApp2);
        if (!value)
            return std::nullopt;
        // The settings file holds text; anything other than a boolean reads as false.
        const QString text = value->toString();
        // For example, "true" gives true, while "True", "1" or "false" give false.
        return text == "true";
    } catch (...) {
        // A failed read gives false rather than none, so callers cannot tell it from a stored
        // false.
        return false;
    }
}

} // namespace Utils
