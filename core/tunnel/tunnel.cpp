/*
 * Brings a network's WireGuard tunnel up or down by running the platform connector program, and
 * probes whether it is up by asking the in-network API server. A start writes the configuration
 * file to "wg" in the data folder and installs it as a tunnel service; a stop uninstalls the
 * service by tunnel name. While any start runs, a shared single-flight stays open, and the probe
 * waits on it first. Every entry point reports failure as false rather than throwing.
 */
#include "core/tunnel/tunnel.h"

#include "core/api/api_caller.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/files.h"
#include "core/common/single_flight.h"
#include "platform/connector.h"

#include <QDir>

namespace Utils {

namespace {
// Starts of the tunnel under way: a probe during one would find it down and start it again.
int s_startsRunning = 0;
// One flight shared by every start and probe. It is created on first use and lives for the rest of
// the program.
SingleFlight<bool>& startsFlight()
{
    static SingleFlight<bool> flight;
    return flight;
}

// Scoped marker for a start. The first of overlapping starts opens the flight and the last one to
// end finishes it with true, so a probe waits for all of them. The destructor also runs when the
// start ends by an exception.
struct StartRunning {
    StartRunning()
    {
        if (s_startsRunning++ == 0)
            startsFlight().start();
    }
    ~StartRunning()
    {
        if (--s_startsRunning == 0)
            startsFlight().finish(true);
    }
};
} // namespace

QString wgConfigFilePath(const QString& tandrelID)
{
    return QDir(QDir(appDataFolderPath).filePath("wg")).filePath(Platform::tunnelName(tandrelID) + ".conf");
}

static QCoro::Task<bool> startTunnelWithConfigModel(WgConfigModel config)
{
    const QString text = config.toWgConfig();
    // The folder is created before the current network is checked, so it can exist even when the
    // start is refused.
    QDir().mkpath(QDir(appDataFolderPath).filePath("wg"));
    const auto& current = AppState::userCurrentTandrel();
    if (!current || !current->tandrelID) {
        debugLog("startTunnel - no current network");
        co_return false;
    }
    // Success means the connector exited with code 0. A throw from writing the file or running the
    // program is logged and reported as false.
    try {
        const QString path = wgConfigFilePath(*current->tandrelID);
        Platform::writePrivateFile(path, text.toUtf8());
        const int code = co_await Platform::runProgram(Platform::connectorPath(),
                                                       QStringList() << "/installtunnelservice" << QDir::toNativeSeparators(path));
        co_return code == 0;
    } catch (const std::exception& e) {
        debugLog(QString("Failed to start tunnel with config: '%1'.").arg(errorText(e)));
        co_return false;
    }
}

QCoro::Task<bool> startTunnelWithConfig(WgConfigModel config)
{
    const StartRunning running;
    saveServerAddress(config);
    co_return co_await startTunnelWithConfigModel(std::move(config));
}

QCoro::Task<bool> stopTunnel(std::optional<QString> tandrelID)
{
    // An absent ID falls back to the current network's ID, which may itself be absent.
    if (!tandrelID) {
        const auto& current = AppState::userCurrentTandrel();
        if (current)
            tandrelID = current->tandrelID;
    }
    if (!tandrelID) {
        debugLog("stopTunnel - no network");
        co_return false;
    }
    try {
        const int code = co_await Platform::runProgram(Platform::connectorPath(),
                                                       QStringList() << "/uninstalltunnelservice" << Platform::tunnelName(*tandrelID));
        co_return code == 0;
    } catch (const std::exception& e) {
        debugLog(QString("Failed to stop tunnel: '%1'.").arg(errorText(e)));
        co_return false;
    }
}

QCoro::Task<bool> stopAllTunnels()
{
    const auto ids = AppState::userTandrelMap.keys();
    // The results of the single stops are ignored, and the list of IDs is taken before the first
    // stop runs.
    for (const QString& id : ids)
        co_await stopTunnel(id);
    co_return true;
}

QCoro::Task<bool> getTunnelConnected()
{
    co_await startsFlight().wait();
    co_return co_await ApiCaller::shared().isNetworkServerReachable();
}

} // namespace Utils
