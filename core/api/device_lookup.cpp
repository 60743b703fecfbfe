#include "core/api/device_lookup.h"

#include "core/api/api_caller.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"

namespace Utils {

namespace {
Device* cachedDevice(const QString& deviceID)
{
    if (!AppState::deviceList)
        return nullptr;
    for (Device& d : AppState::deviceList->devices) {
        if (d.deviceID == deviceID)
            return &d;
    }
    return nullptr;
}
} // namespace

std::optional<Device> getUserDeviceById(const QString& deviceID)
{
    if (const Device* d = cachedDevice(deviceID))
        return *d;
    return std::nullopt;
}

QCoro::Task<std::optional<Device>> getUpdatedDeviceById(QString deviceID)
{
    try {
        if (auto cached = getUserDeviceById(deviceID))
            co_return cached;
        const auto& current = AppState::userCurrentTandrel();
        if (!current)
            co_return std::nullopt;
        co_await ApiCaller::shared().getDeviceList(current->tandrelSetupResponse);
        co_return getUserDeviceById(deviceID);
    } catch (const std::exception& e) {
        debugLog("getUpdatedDeviceById - " + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> getDeviceRsaPubKey(QString deviceID)
{
    if (const Device* d = cachedDevice(deviceID); d && d->rsaPubKey)
        co_return QString(*d->rsaPubKey);
    const auto key = co_await ApiCaller::shared().getDeviceRsaPubKey(deviceID);
    if (!key)
        co_return std::nullopt;
    // Looked up again: the list may have been replaced while the server answered.
    if (Device* d = cachedDevice(deviceID))
        d->rsaPubKey = key;
    co_return key;
}

} // namespace Utils
