/*
 * Builds single events for other devices and sends them through the shared API caller, keeping a
 * count of the sends still running. The count goes up when a send starts and down through a scope
 * guard when the coroutine ends, whatever the way out. updateAllDevicesToken only records when it
 * was last run.
 */
#include "core/events/event_delivery.h"

#include "core/api/api_caller.h"
#include "core/crypto/random_code.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"

#include <QScopeGuard>

namespace Utils {

namespace {
int s_sendsUnderWay = 0;
} // namespace

int eventSendsUnderWay() { return s_sendsUnderWay; }

QCoro::Task<> sendEventToDevice(Device device, TandrelEventType type, QString senderDeviceID, OJson payload,
                                bool onlineOnly)
{
    ++s_sendsUnderWay;
    // The guard runs at every exit, including the early return for a device without a key and the
    // catch block, so the count cannot stay raised.
    const auto finished = qScopeGuard([] { --s_sendsUnderWay; });
    try {
        TandrelEvent event;
        event.eventID = "event" + generateRandomCode(32);
        event.fromDeviceID = senderDeviceID;
        event.toDeviceID = device.deviceID;
        event.type = TandrelEventTypes::toString(type);
        event.payload = payload;
        // The event is built before this check, so a keyless device costs only a log line.
        if (!device.rsaPubKey || device.rsaPubKey->isEmpty()) {
            debugLog("sendEventToDevice - no rsaPubKey for device " + device.deviceID);
            co_return;
        }
        if (onlineOnly)
            co_await ApiCaller::shared().addOnlineOnlyEvent(*device.rsaPubKey, event, device.deviceID, device);
        else
            co_await ApiCaller::shared().addEvent(*device.rsaPubKey, event, device.deviceID);
    } catch (const std::exception& e) {
        log("sendEventToDevice error: " + errorText(e));
    }
}

QCoro::Task<> updateAllDevicesToken(bool validateLastUpdate)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (validateLastUpdate && AppState::deviceMessagingTokenLastUpdate.secsTo(now) < 3600)
        co_return;
    // The time is stored only when the call gets past the hour check.
    AppState::deviceMessagingTokenLastUpdate = now;
}

} // namespace Utils
