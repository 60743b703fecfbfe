#pragma once

#include "core/store/secure_store.h"

#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>

namespace Utils {

// The open box "tandrel"; null before start-up opened it.
SecureStore* storage();
// Installs the box (start-up and tests); the previous one is flushed and closed.
void setStorage(std::unique_ptr<SecureStore> store);
// Gets this user's store key from the OS and opens the box in `folder`. An unreadable
// earlier file is logged and set aside, and the application starts as a new installation.
QCoro::Task<> openStorage(QString folder);

// Writes take effect for readers at once; the disk follows in order.
void saveToSecureStore(const QString& key, const QString& value);
std::optional<QString> getFromSecureStore(const QString& key);
// The value as the store holds it (UTF-8), shared with the store; none also on failure.
std::optional<QByteArray> getUtf8FromSecureStore(const QString& key);
void deleteFromSecureStore(const QString& key);


// Wipes the application's data from the box and resets the application state.
void cleanStorage();

// The "isEncryptedApp2" marker in the user preferences.
bool saveToUserDefaults(bool value);
std::optional<bool> readFromUserDefaults();

} // namespace Utils
