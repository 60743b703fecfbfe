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

// The in-network API server is host ::1 of the network's /64. Throws TandrelError when the
// interface address holds no IPv6 address.
void saveServerAddress(const WgConfigModel& wgConfig);
// The network's IPv6 prefix in a tunnel interface address: the four groups of its first 64
// bits, as parsed from the first IPv6 address ("fd12:3456:789a::5/128" gives
// "fd12:3456:789a:0"); none when it holds no IPv6 address.
std::optional<QString> networkPrefixOfAddress(const QString& address);

// Records are stored as base64 of their UTF-8 JSON text.
void saveJsonRecord(const QString& key, const OJson& value);
// None when absent or empty; throws TandrelError on bad base64, UTF-8 or JSON.
std::optional<OJson> readJsonRecord(const QString& key);
// The same for a value already read from the store.
std::optional<OJson> parseJsonRecord(const QString& stored);

} // namespace Utils
