#pragma once

#include <QByteArray>
#include <QString>
#include <qcorotask.h>

namespace Platform {

// Where the store's sealing key lives.
enum class StoreKeySource { KeyFile, SecretService, Dpapi };

struct StoreKey {
    QByteArray key; // 32 bytes
    StoreKeySource source;
};

// The 32-byte key that seals the store, protected by the OS for the current user:
// DPAPI on Windows; on Linux the Secret Service when one answers, else a key file in
// `dataFolder` that only the user may read. Created on first use. Throws on failure.
// Setting TANDREL_STORE_KEY=file skips the Secret Service (headless runs, tests).
QCoro::Task<StoreKey> loadOrCreateStoreKey(QString dataFolder);

// The key file used when no Secret Service answers (Linux).
QString storeKeyFilePath(const QString& dataFolder);

} // namespace Platform
