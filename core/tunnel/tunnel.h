#pragma once

#include "core/records/wg_config.h"

#include <QString>
#include <optional>
#include <qcorotask.h>

namespace Utils {

// Sets the in-network server address from the configuration, then brings the tunnel up.
// Throws TandrelError before anything is written when the address has no /64 prefix.
QCoro::Task<bool> startTunnelWithConfig(WgConfigModel config);
// Removes the tunnel of `tandrelID` (the current network when none is given).
QCoro::Task<bool> stopTunnel(std::optional<QString> tandrelID = std::nullopt);
// Removes the tunnel of every network in the map, one after the other; always true.
QCoro::Task<bool> stopAllTunnels();
// The tunnel counts as up whenever the in-network API server answers, whoever brought it up.
// A start under way is waited for first.
QCoro::Task<bool> getTunnelConnected();

// The configuration file of a network: "wg/<tunnel name>.conf" in the data folder.
QString wgConfigFilePath(const QString& tandrelID);

} // namespace Utils
