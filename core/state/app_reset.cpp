/*
 * Resets the application. It gathers every tunnel name this device may have installed, deletes the
 * tunnel configuration files, and asks the connector to uninstall each tunnel within a time limit.
 * It then wipes stored data except the user's name, resets in-memory state and schedules one
 * application exit. The exit goes through a replaceable function, and QCoreApplication::exit is
 * the fallback.
 */
#include "core/state/app_reset.h"

#include "core/common/bounded_wait.h"
#include "core/common/error.h"
#include "core/common/timer_source.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/store/base58.h"
#include "core/store/files.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"
#include "platform/connector.h"
#include "platform/tunnel_name.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace Utils {

namespace {

QDir tunnelFolder()
{
    return QDir(QDir(appDataFolderPath).filePath(QStringLiteral("wg")));
}

// True while an exit timer is pending, which keeps quitApplicationAfter from starting a second
// timer.
bool s_quitScheduled = false;

std::function<void(int)>& applicationExit()
{
    // Empty until setApplicationExit stores a function.
    static std::function<void(int)> exit;
    return exit;
}

QCoro::Task<> removeTunnel(QString name)
{
    try {
        const int code = co_await Platform::runProgram(Platform::connectorPath(),
                                                       QStringList() << "/uninstalltunnelservice" << name);
        // A nonzero exit code and a thrown error are only logged, so one failing tunnel never
        // stops the other removals.
        if (code != 0)
            log(QStringLiteral("The connector could not remove the tunnel %1 (exit code %2)").arg(name).arg(code));
    } catch (const std::exception& e) {
        log(QStringLiteral("Failed to stop tunnel %1: %2").arg(name, errorText(e)));
    }
}

} // namespace

QStringList tunnelNamesToRemove()
{
    QStringList names;
    for (const QString& tandrelID : AppState::userTandrelMap.keys())
        names.append(Platform::tunnelName(tandrelID));
    // The current network is added separately because it may be missing from userTandrelMap;
    // removeDuplicates drops the repeat when it is not.
    if (const auto& current = AppState::userCurrentTandrel(); current && current->tandrelID)
        names.append(Platform::tunnelName(*current->tandrelID));
    // A file's base name is the tunnel name it was written for; the connector takes no other.
    for (const QFileInfo& file : tunnelFolder().entryInfoList({QStringLiteral("*.conf")}, QDir::Files)) {
        const QString name = file.completeBaseName();
        // Only names starting with "tn" that Platform::isValidTunnelName accepts are taken; other
        // .conf files are still deleted but not uninstalled.
        if (name.startsWith(QLatin1String("tn")) && Platform::isValidTunnelName(name.toStdString()))
            names.append(name);
    }
    names.removeDuplicates();
    return names;
}

QCoro::Task<bool> removeAllTunnels(int waitMs)
{
    // The names must be gathered before the files are deleted, because the file names are one of
    // their sources.
    const QStringList names = tunnelNamesToRemove();
    for (const QFileInfo& file : tunnelFolder().entryInfoList({QStringLiteral("*.conf")}, QDir::Files)) {
        if (!QFile::remove(file.absoluteFilePath()))
            log(QStringLiteral("Could not delete the tunnel configuration %1").arg(file.absoluteFilePath()));
    }
    std::vector<QCoro::Task<>> removals;
    for (const QString& name : names)
        removals.push_back(removeTunnel(name));
    // All uninstalls run together, and the result is whatever awaitAllWithin reports for waitMs.
    co_return co_await awaitAllWithin(std::move(removals), waitMs);
}

void wipeStoredData()
{
    try {
        // What a start from nothing would not know either; the user's name is not a secret.
        cleanStorage();
        if (SecureStore* store = storage()) {
            // The stored keys are base58-encoded, so the kept key is compared in that form.
            const QString keep = base58EncodeString(StoreKeys::userFullNameKey);
            for (const QString& key : store->keys())
                if (key != keep)
                    store->remove(key);
        }
    } catch (const std::exception& e) {
        // A storage failure is only logged, and the in-memory reset below still runs.
        log("wipeStoredData - " + errorText(e));
    }
    AppState::resetAllFields();
    AppState::myUserGroupModelByTandrelMap = {};
    if (!saveToUserDefaults(false))
        log(QStringLiteral("wipeStoredData - the preferences marker could not be written"));
}

void quitApplicationAfter(int afterMs)
{
    if (s_quitScheduled)
        return;
    s_quitScheduled = true;
    // The flag is cleared before exiting, so a later call can schedule again if the exit function
    // returns.
    TimerSource::current().singleShot(afterMs, nullptr, [] {
        s_quitScheduled = false;
        if (applicationExit())
            applicationExit()(0);
        else
            QCoreApplication::exit(0);
    });
}

bool isQuitScheduled()
{
    return s_quitScheduled;
}

void setApplicationExit(std::function<void(int code)> exit)
{
    // Passing an empty function restores the QCoreApplication::exit fallback.
    applicationExit() = std::move(exit);
}

} // namespace Utils
