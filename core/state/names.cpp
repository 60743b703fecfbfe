#include "core/state/names.h"

#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"

#include <cstdio>

namespace Utils {

std::optional<QString> getUserFullName()
{
    if (AppState::userFullName)
        return AppState::userFullName;
    auto name = getFromSecureStore(StoreKeys::userFullNameKey);
    if (name)
        AppState::userFullName = name;
    return name;
}

bool saveUserFullName(const QString& name)
{
    try {
        saveToSecureStore(StoreKeys::userFullNameKey, name);
        AppState::userFullName = name;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void loadUserDeviceNames()
{
    try {
        auto j = readJsonRecord(StoreKeys::deviceNamesKey);
        if (!j)
            return;
        JsonUtil::requireObject(*j, "device names");
        OrderedMap<QString, std::optional<QString>> names;
        for (const auto& [id, name] : j->items()) {
            if (!name.is_null() && !name.is_string())
                throw TandrelError("a device name is not a text");
            names.insert(JsonUtil::qstr(id), name.is_null() ? std::nullopt : std::optional(JsonUtil::qstr(name)));
        }
        AppState::userSavedDeviceNamesMap = std::move(names);
    } catch (const std::exception& e) {
        std::printf("getDeviceNames - Failed to retrieve: '%s'.\n", e.what());
        std::fflush(stdout);
    }
}

void saveUserDeviceNames()
{
    if (AppState::userSavedDeviceNamesMap.isEmpty())
        return;
    try {
        OJson j = OJson::object();
        for (const auto& [id, name] : AppState::userSavedDeviceNamesMap)
            j[JsonUtil::str(id)] = JsonUtil::text(name);
        saveJsonRecord(StoreKeys::deviceNamesKey, j);
    } catch (const std::exception&) {
    }
}

QString getUserSavedDeviceName(const Device& device)
{
    if (const auto* saved = AppState::userSavedDeviceNamesMap.get(device.deviceID))
        return saved->value_or(QString());
    return device.nickname.value_or(QString());
}

bool isThisMyDevice(const Device& device)
{
    const auto& current = AppState::userCurrentTandrel();
    return current && current->deviceID && *current->deviceID == device.deviceID;
}

QString getInitials(const QString& name, int count)
{
    if (name.isEmpty())
        return QString();
    const QString trimmed = getUserNameFromGroupName(name).trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QStringList words = trimmed.split(' ');
    if (words.size() == 1)
        return words.first().left(1).toUpper();
    QString initials;
    for (int i = 0; i < qMin<qsizetype>(count, words.size()); ++i)
        initials += words[i].left(1).toUpper();
    return initials;
}

QString getUserNameFromGroupName(const QString& name)
{
    const auto& current = AppState::userCurrentTandrel();
    if (!current || !current->deviceID)
        return QString();
    if (name.isEmpty())
        return QStringLiteral("No Name");
    if (!name.contains("||"))
        return name;
    const QStringList pair = name.split("||");
    const QString chosen = pair[0].contains(*current->deviceID) ? pair.value(1) : pair[0];
    const QStringList pieces = chosen.split('|');
    if (pieces.size() >= 2)
        return pieces[1];
    return pair.value(1);
}

} // namespace Utils
