/*
 * Resolves devices and their RSA public keys from the device list held in AppState, and goes to
 * the server only on a miss. On a miss, getUpdatedDeviceById refreshes the whole list once.
 * lookUpDeviceRsaPubKey instead asks for that one key, gated by two pieces of shared AppState: a
 * map of device IDs the server called unknown, kept per current tandrel for kUnknownDeviceMemoryMs
 * and capped at kUnknownDevicesRemembered entries; and a one-minute sliding list of look-up times,
 * capped at kKeyLookupsPerMinute. A key fetched from the server is written back into the cached
 * device, so later calls for it stay local.
 */
#include "core/api/device_lookup.h"

#include "core/api/api_caller.h"
#include "core/common/timer_source.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"

namespace Utils {

namespace {
// The pointer points into AppState::deviceList, so it stays valid only until that list is
// replaced. It is null when no list is loaded or no device matches; the first match wins.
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
        // Without a current tandrel there is nothing to refresh the list against, so the miss
        // stands.
        const auto& current = AppState::userCurrentTandrel();
        if (!current)
            co_return std::nullopt;
        co_await ApiCaller::shared().getDeviceList(current->tandrelSetupResponse);
        // The refreshed device is read from the cache again, so the answer depends on what the
        // refresh left in AppState::deviceList.
        co_return getUserDeviceById(deviceID);
    } catch (const std::exception& e) {
        // Anything thrown by the refresh is logged here and ends as nullopt.
        debugLog("getUpdatedDeviceById - " + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> getDeviceRsaPubKey(QString deviceID)
{
    // The outcome is dropped, so an unknown device and an unavailable server both give nullopt.
    co_return (co_await lookUpDeviceRsaPubKey(deviceID)).key;
}

namespace {

// Keys carry the current tandrel ID, so an unknown verdict from one network does not hide the same
// device ID in another.
QString unknownDeviceKey(const QString& deviceID)
{
    return AppState::currentTandrelID().value_or(QString()) + "|" + deviceID;
}

bool rememberedUnknown(const QString& deviceID, qint64 now)
{
    const auto it = AppState::unknownDevicesSeenMs.constFind(unknownDeviceKey(deviceID));
    // An entry counts only while it is younger than kUnknownDeviceMemoryMs. For example, an entry
    // seen at 0 is still remembered at 599999 ms and is forgotten at 600000 ms.
    return it != AppState::unknownDevicesSeenMs.constEnd() && now - *it < kUnknownDeviceMemoryMs;
}

void rememberUnknown(const QString& deviceID, qint64 now)
{
    auto& seen = AppState::unknownDevicesSeenMs;
    // Eviction runs only when the map is full: expired entries go first, then the single oldest.
    // An insert therefore never pushes the map past kUnknownDevicesRemembered.
    if (seen.size() >= kUnknownDevicesRemembered) {
        seen.removeIf([now](const auto& entry) { return now - entry.value() >= kUnknownDeviceMemoryMs; });
        // Still full of fresh entries: the oldest goes.
        if (seen.size() >= kUnknownDevicesRemembered) {
            auto oldest = seen.begin();
            for (auto it = seen.begin(); it != seen.end(); ++it)
                if (it.value() < oldest.value())
                    oldest = it;
            seen.erase(oldest);
        }
    }
    seen.insert(unknownDeviceKey(deviceID), now);
}

// Takes one look-up from the minute's allowance; false when it is used up.
bool takeLookup(qint64 now)
{
    auto& recent = AppState::recentKeyLookupsMs;
    // Times are appended as look-ups are taken, so the oldest are at the front. For example, with
    // 30 look-ups taken at 0..29 s, a call at 60 s drops the one from 0 s and gets its slot.
    while (!recent.isEmpty() && now - recent.first() >= 60'000)
        recent.removeFirst();
    if (recent.size() >= kKeyLookupsPerMinute) {
        // Said once per full minute, not once per refused look-up.
        static qint64 s_lastSaidMs = -60'000;
        if (now - s_lastSaidMs >= 60'000) {
            s_lastSaidMs = now;
            log(QString("Device key look-ups are limited to %1 a minute; the rest wait").arg(kKeyLookupsPerMinute));
        }
        return false;
    }
    recent.append(now);
    return true;
}

} // namespace

QCoro::Task<DeviceKeyLookup> lookUpDeviceRsaPubKey(QString deviceID)
{
    using Outcome = DeviceKeyLookup::Outcome;
    // A cached key is returned before either limit is consulted, so cache hits never use up the
    // allowance.
    if (const Device* d = cachedDevice(deviceID); d && d->rsaPubKey)
        co_return DeviceKeyLookup{Outcome::found, QString(*d->rsaPubKey)};
    const qint64 now = TimerSource::current().nowMs();
    if (rememberedUnknown(deviceID, now))
        co_return DeviceKeyLookup{Outcome::unknownDevice, std::nullopt};
    // With no own device ID or no allowance left, the default outcome is unavailable and nothing
    // is remembered, so a later call may try again.
    if (!AppState::currentDeviceID() || !takeLookup(now))
        co_return DeviceKeyLookup{};
    const ApiCaller::PubKeyAnswer answer = co_await ApiCaller::shared().fetchDeviceRsaPubKey(deviceID);
    if (answer.key) {
        // Looked up again: the list may have been replaced while the server answered.
        if (Device* d = cachedDevice(deviceID))
            d->rsaPubKey = answer.key;
        co_return DeviceKeyLookup{Outcome::found, answer.key};
    }
    if (answer.deviceUnknown) {
        // The time is read again because the server's answer took time to arrive.
        rememberUnknown(deviceID, TimerSource::current().nowMs());
        co_return DeviceKeyLookup{Outcome::unknownDevice, std::nullopt};
    }
    co_return DeviceKeyLookup{};
}

} // namespace Utils
