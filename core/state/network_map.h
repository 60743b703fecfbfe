#pragma once

#include "core/records/signed_tandrel_object.h"
#include "core/records/tandrel.h"
#include "core/records/wg_config.h"

#include <optional>
#include <qcorotask.h>

// The networks this device belongs to and the current one. Storage failures never escape:
// the operations give false or none and log the error.
namespace Utils {

bool loadTandrelMap();
bool saveTandrelForTandrelID(const Tandrel& record, const QString& tandrelID);
std::optional<Tandrel> getTandrelFromSecureStore(const QString& tandrelID);
bool removeTandrelForTandrelID(const QString& tandrelID);
// Leaving the current network: the next one becomes current, or the last one leaves the
// application unconfigured (tunnel stopped, store wiped).
void switchToNextTandrel();

bool saveCurrentTandrel(const Tandrel& record);
bool saveCurrentTandrelWithTandrelSetupResponse(const TandrelSetupResponse& response);
std::optional<Tandrel> getUserTandrelStoredData();
bool saveCertForTandrelID(const SignedTandrelObject& cert, const QString& tandrelID);

// The in-network API server is host ::1 of the network's /64: the first four groups of the
// interface address. Throws TandrelError when the address has fewer than four groups.
void saveServerAddress(const WgConfigModel& wgConfig);
// The network's IPv6 prefix in a tunnel interface address: its first four colon-separated
// groups ("fd12:3456:789a:1::5/128" gives "fd12:3456:789a:1"); none with fewer groups.
std::optional<QString> networkPrefixOfAddress(const QString& address);

// Records are stored as base64 of their UTF-8 JSON text.
void saveJsonRecord(const QString& key, const OJson& value);
// None when absent or empty; throws TandrelError on bad base64, UTF-8 or JSON.
std::optional<OJson> readJsonRecord(const QString& key);

} // namespace Utils
