/*
 * Gives one test a private environment: the XDG folders point into a temporary directory and the
 * store key comes from a file, so the data folder, the logger and the global data path all resolve
 * there. The destructor undoes this in order: it flushes and closes the store, drains and detaches
 * the log, clears the path and resets the process-wide state.
 */
#include "tests/support/test_env.h"

#include "core/log/file_logger.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/store/files.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

TestEnv::TestEnv()
{
    // These must be set before getAppDataFolderPath, which resolves the folder from them.
    qputenv("XDG_DATA_HOME", QDir(m_dir.path()).filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(m_dir.path()).filePath("config").toUtf8());
    qputenv("TANDREL_STORE_KEY", "file");
    m_dataFolder = Utils::getAppDataFolderPath();
    appDataFolderPath = m_dataFolder;
    FileLogger::instance().setFolder(m_dataFolder);
    resetState();
}

TestEnv::~TestEnv()
{
    // The store is flushed and closed while the data folder and logger are still set.
    closeStore();
    QCoro::waitFor(FileLogger::instance().drain());
    FileLogger::instance().setFolder(QString());
    appDataFolderPath.clear();
    resetState();
}

void TestEnv::openStore()
{
    QCoro::waitFor(Utils::openStorage(m_dataFolder));
}

void TestEnv::closeStore()
{
    if (auto* store = Utils::storage()) {
        QCoro::waitFor(store->flush());
        // The flush is awaited before the store is dropped, so no pending write is lost.
        Utils::setStorage(nullptr);
    }
}

void TestEnv::resetState()
{
    AppState::resetAllFields();
}

QString loggedText()
{
    QCoro::waitFor(FileLogger::instance().drain());
    QFile f(FileLogger::instance().filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void storeDeviceRsaKeys(const RsaKeyPair& pair, bool cached)
{
    Utils::saveToSecureStore(StoreKeys::rsaPvtKey, Utils::rsaPrivateKeyToPem(pair.privateKey));
    Utils::saveToSecureStore(StoreKeys::rsaPubKey, Utils::rsaPublicKeyToPem(pair.publicKey));
    if (cached)
        AppState::deviceRsaKeyPair = pair;
}

void skipWholeTest(const QString& reason)
{
    std::printf("SKIP: %s\n", qPrintable(reason));
    // std::_Exit does not flush stdio, so the line is flushed by hand first.
    std::fflush(stdout);
    // Without static destructors: the application object still lives on main's stack.
    std::_Exit(77);
}

bool runningInCi()
{
    return qgetenv("CI") == "true";
}

void waitForEarlierNotifications()
{
    QObject sentinel;
    bool arrived = false;
    // The local sentinel is the subscription's key, so unsubscribing it removes only this
    // subscription.
    NotificationCenter::shared().subscribe("sentinelNotification", &sentinel, [&](const std::any&) { arrived = true; });
    NotificationCenter::shared().post("sentinelNotification");
    // Uses waitUntil's default timeout of 5000 ms.
    const bool delivered = waitUntil([&] { return arrived; });
    NotificationCenter::shared().unsubscribe(&sentinel);
    if (!delivered)
        qFatal("a notification posted now never arrived");
}
