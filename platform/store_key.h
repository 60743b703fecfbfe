#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <qcorotask.h>

namespace Platform {

// Where the store's sealing key lives.
enum class StoreKeySource { KeyFile, SecretService, Dpapi };

struct StoreKey {
    QByteArray key; // 32 bytes
    StoreKeySource source;
};

// The store's key cannot be had without putting the store aside: the keyring that holds it
// does not answer, or the key file is damaged. Start-up stops and leaves every file in place.
class StoreKeyUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 32-byte key that seals the store, protected by the OS for the current user:
// DPAPI on Windows; on Linux the Secret Service when one answers, else a key file in
// `dataFolder` that only the user may read. Created on first use. Throws on failure,
// StoreKeyUnavailable when the key exists but cannot be reached (a store sealed under the
// keyring, started where no keyring answers). Setting TANDREL_STORE_KEY=file skips the
// Secret Service (headless runs, tests).
QCoro::Task<StoreKey> loadOrCreateStoreKey(QString dataFolder);

// The key file used when no Secret Service answers (Linux).
QString storeKeyFilePath(const QString& dataFolder);
// Present once the store's key was kept in the Secret Service (Linux).
QString storeKeyringMarkerPath(const QString& dataFolder);

} // namespace Platform
