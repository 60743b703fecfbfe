/*
 * Stores and reads the network records, their index map, the current network and certificates in
 * the secure store as base64-wrapped JSON, mirroring each into AppState. It also handles leaving
 * the current network and derives the server address from the tunnel's interface address. Each
 * network's record is written under its own key and also collected in the map under
 * userTandrelMapKey, which saveTandrelMap rewrites whole after every insertion or removal. The
 * current network is a separate record, and making one current goes through
 * AppState::setUserCurrentTandrel so that the role and the badge follow it.
 */
#include "core/state/network_map.h"

#include "core/crypto/base64.h"
#include "core/groups/own_user_group.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"

#include <QHostAddress>

namespace Utils {

void saveJsonRecord(const QString& key, const OJson& value)
{
    // The JSON text is base64-encoded and stored as a string; parseJsonRecord reverses both steps.
    saveToSecureStore(key, base64EncodeString(JsonUtil::dump(value)));
}

std::optional<OJson> readJsonRecord(const QString& key)
{
    const auto stored = getFromSecureStore(key);
    return stored ? parseJsonRecord(*stored) : std::nullopt;
}

std::optional<OJson> parseJsonRecord(const QString& stored)
{
    // An empty stored value, or one that decodes to empty text, is treated as no record.
    if (stored.isEmpty())
        return std::nullopt;
    QString text = base64DecodeString(stored);
    if (text.isEmpty())
        return std::nullopt;
    return JsonUtil::parse(text);
}

bool loadTandrelMap()
{
    try {
        auto j = readJsonRecord(StoreKeys::userTandrelMapKey);
        // A missing, non-object or empty map reports false and leaves AppState untouched; the map
        // is replaced only after every record is parsed, so one bad record keeps the old map.
        if (!j || !j->is_object() || j->empty())
            return false;
        OrderedMap<QString, Tandrel> map;
        for (const auto& [id, record] : j->items())
            map.insert(JsonUtil::qstr(id), Tandrel::fromJson(record));
        AppState::userTandrelMap = std::move(map);
        return true;
    } catch (const std::exception& e) {
        debugLog("loadTandrelMap - " + errorText(e));
        return false;
    }
}

static bool saveTandrelMap()
{
    try {
        OJson j = OJson::object();
        for (const auto& [id, record] : AppState::userTandrelMap)
            j[JsonUtil::str(id)] = record.toJson();
        saveJsonRecord(StoreKeys::userTandrelMapKey, j);
        return true;
    } catch (const std::exception& e) {
        log(e);
        return false;
    }
}

std::optional<Tandrel> getTandrelFromSecureStore(const QString& tandrelID)
{
    auto j = readJsonRecord(StoreKeys::userTandrelKey(tandrelID));
    // An empty object counts as no record.
    if (!j || (j->is_object() && j->empty()))
        return std::nullopt;
    return Tandrel::fromJson(*j);
}

bool saveTandrelForTandrelID(const Tandrel& record, const QString& tandrelID)
{
    try {
        saveJsonRecord(StoreKeys::userTandrelKey(tandrelID), record.toJson());
        // Read back after writing, so the map holds what the store returns; if that read gives
        // nothing, the map is left unchanged and false is returned.
        auto readBack = getTandrelFromSecureStore(tandrelID);
        if (!readBack)
            return false;
        AppState::userTandrelMap.insert(tandrelID, *readBack);
        // True once the record itself is stored; the map's own save reports only through the log.
        saveTandrelMap();
        return true;
    } catch (const std::exception& e) {
        log(e);
        return false;
    }
}

bool removeTandrelForTandrelID(const QString& tandrelID)
{
    try {
        // Deleted before the map changes: a throw here leaves the map as it was.
        deleteFromSecureStore(StoreKeys::userTandrelKey(tandrelID));
        AppState::userTandrelMap.remove(tandrelID);
        saveTandrelMap();
        return true;
    } catch (const std::exception& e) {
        log(e);
        return false;
    }
}

void switchToNextTandrel()
{
    // With fewer than two networks there is nothing to switch to, so the tunnel is stopped and the
    // store cleaned instead.
    if (AppState::userTandrelMap.size() < 2) {
        stopTunnel(); // not awaited: leaving must not wait for the connector
        cleanStorage();
        return;
    }
    const auto& current = AppState::userCurrentTandrel();
    if (current && current->tandrelID) {
        // The own user group goes before the record; then the first remaining network in map order
        // becomes current. A current network without an ID leaves everything as it is.
        GroupUtils::removeMyLocalUserGroupModel();
        removeTandrelForTandrelID(*current->tandrelID);
        if (!AppState::userTandrelMap.isEmpty())
            saveCurrentTandrel(AppState::userTandrelMap.first().second);
    }
}

bool saveCurrentTandrel(const Tandrel& record)
{
    try {
        // Stored first: if the write throws, the in-memory current network is unchanged.
        saveJsonRecord(StoreKeys::tandrelData, record.toJson());
        // The own user group belongs to the network that was current; it is loaded again
        // for the new one on first use.
        AppState::myLocalUserGroupModel.reset();
        AppState::setUserCurrentTandrel(record);
        return true;
    } catch (const std::exception& e) {
        log(e);
        return false;
    }
}

bool saveCurrentTandrelWithTandrelSetupResponse(const TandrelSetupResponse& response)
{
    Tandrel record{response.tandrelID, response.deviceID, response.name, response};
    return saveCurrentTandrel(record);
}

std::optional<Tandrel> getUserTandrelStoredData()
{
    try {
        auto j = readJsonRecord(StoreKeys::tandrelData);
        if (!j)
            return std::nullopt;
        Tandrel record = Tandrel::fromJson(*j);
        // Reading the stored record also makes it current.
        AppState::setUserCurrentTandrel(record);
        return record;
    } catch (const std::exception& e) {
        log(e);
        return std::nullopt;
    }
}

bool saveCertForTandrelID(const SignedTandrelObject& cert, const QString& tandrelID)
{
    try {
        saveJsonRecord(StoreKeys::userCertKey(tandrelID), cert.toJson());
        // The same read-back pattern; only the in-memory certificate map is updated, with no index
        // rewrite.
        auto readBack = readJsonRecord(StoreKeys::userCertKey(tandrelID));
        if (!readBack)
            return false;
        AppState::userCertsMap.insert(tandrelID, SignedTandrelObject::fromJson(*readBack));
        return true;
    } catch (const std::exception& e) {
        log(e);
        return false;
    }
}

std::optional<QString> networkPrefixOfAddress(const QString& address)
{
    // WireGuard lists the interface's addresses separated by commas, each with an optional
    // prefix length; the network's prefix is the first 64 bits of its first IPv6 address.
    for (const QString& entry : address.split(QLatin1Char(','))) {
        // The prefix length is dropped, so "fd00:1:2:3::5/64" parses as "fd00:1:2:3::5"; IPv4 and
        // unparsable entries are skipped.
        const QHostAddress parsed(entry.section(QLatin1Char('/'), 0, 0).trimmed());
        if (parsed.protocol() != QAbstractSocket::IPv6Protocol)
            continue;
        const Q_IPV6ADDR bytes = parsed.toIPv6Address();
        QStringList groups;
        for (int i = 0; i < 8; i += 2)
            groups << QString::number((bytes[i] << 8) | bytes[i + 1], 16);
        return groups.join(QLatin1Char(':'));
    }
    return std::nullopt;
}

void saveServerAddress(const WgConfigModel& wgConfig)
{
    const auto prefix = networkPrefixOfAddress(wgConfig.interface.address);
    if (!prefix)
        throw TandrelError("The tunnel address " + wgConfig.interface.address + " has no IPv6 prefix");
    // A prefix of "fd00:1:2:3" gives "fd00:1:2:3::1"; the throw above leaves the previous address
    // in place.
    AppState::serverAddress = *prefix + "::1";
}

} // namespace Utils
