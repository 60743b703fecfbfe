// ApiCaller: user notices and device-removed events, sent as push notices and queued events.

#include "core/api/api_caller.h"
#include "core/api/api_detail.h"
#include "core/api/device_lookup.h"
#include "core/crypto/random_code.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"

#include <vector>

using namespace ApiDetail;

namespace {
TandrelEvent freshEvent(const QString& tandrelID, const QString& senderDeviceID, const QString& receiverDeviceID,
                        const OJson& payload, TandrelEventType type)
{
    TandrelEvent event;
    event.eventID = "event" + tandrelID + Utils::generateRandomCode(32);
    event.fromDeviceID = senderDeviceID;
    event.toDeviceID = receiverDeviceID;
    event.type = TandrelEventTypes::toString(type);
    event.groupID = QString();
    event.payload = payload;
    return event;
}
} // namespace

QCoro::Task<bool> ApiCaller::_sendCentrifugeNotification(QString tandrelID, QString senderDeviceID,
                                                         QString receiverDeviceID, OJson payload, TandrelEventType type,
                                                         bool waitForDirectPost)
{
    try {
        const TandrelEvent event = freshEvent(tandrelID, senderDeviceID, receiverDeviceID, payload, type);
        const auto key = co_await Utils::getDeviceRsaPubKey(receiverDeviceID);
        if (!key)
            co_return false;
        co_return co_await addEvent(*key, event, receiverDeviceID, waitForDirectPost);
    } catch (const std::exception& e) {
        Utils::log(QString("Failed to send notification to device(%1). Error: %2").arg(receiverDeviceID, errorText(e)));
    }
    co_return false;
}

QCoro::Task<bool> ApiCaller::sendNotification(QStringList deviceIDs, Tandrel record, QString message, QString title,
                                              std::optional<OJson> extraPayloadData)
{
    const auto ownDeviceID = nonEmpty(record.deviceID);
    const auto tandrelID = nonEmpty(record.tandrelID);
    if (!ownDeviceID || !tandrelID)
        co_return false;
    bool result = co_await _sendFirebaseNotification(*ownDeviceID, title, message, deviceIDs, extraPayloadData);
    const OJson payload = EventNotificationModel{title, message, extraPayloadData}.toJson();
    for (const QString& deviceID : deviceIDs) {
        if (!co_await _sendCentrifugeNotification(*tandrelID, *ownDeviceID, deviceID, payload,
                                                  TandrelEventType::notification))
            result = false;
    }
    co_return result;
}

QCoro::Task<bool> ApiCaller::notifyDeviceRemovedEventToAllTandrelDevices(Tandrel record, QString removedDeviceID,
                                                                          std::optional<Device> removed)
{
    const auto ownDeviceID = nonEmpty(record.deviceID);
    const auto tandrelID = nonEmpty(record.tandrelID);
    if (!ownDeviceID || !tandrelID)
        co_return false;
    const OJson payload = EventDeviceRemovedModel{*ownDeviceID, removedDeviceID, *tandrelID, nowMs()}.toJson();
    const QList<Device> devices = AppState::deviceList ? AppState::deviceList->devices : QList<Device>();
    // Side by side, but all queued before this returns: a device that leaves is removed from
    // the server right after, and a deposit that comes later is refused and lost. The direct
    // posts after them may take long for devices that do not answer; they run on.
    std::vector<QCoro::Task<bool>> sends;
    for (const Device& device : devices) {
        if (device.deviceID == *ownDeviceID || device.deviceID == removedDeviceID)
            continue;
        sends.push_back(_sendCentrifugeNotification(*tandrelID, *ownDeviceID, device.deviceID, payload,
                                                    TandrelEventType::deviceRemoved, false));
    }
    // A device that leaves does not tell itself. One the server already took out gets no queued
    // events: it hears of it directly or at its next check.
    if (removed && removed->rsaPubKey) {
        try {
            co_await addOnlineOnlyEvent(*removed->rsaPubKey,
                                        freshEvent(*tandrelID, *ownDeviceID, removedDeviceID, payload,
                                                   TandrelEventType::deviceRemoved),
                                        removedDeviceID, removed);
        } catch (const std::exception& e) {
            Utils::log(QString("Failed to tell device %1 it was removed: %2").arg(removedDeviceID, errorText(e)));
        }
    } else if (removedDeviceID != *ownDeviceID && !removed) {
        co_await _sendCentrifugeNotification(*tandrelID, *ownDeviceID, removedDeviceID, payload,
                                             TandrelEventType::deviceRemoved, false);
    }
    for (auto& send : sends)
        co_await std::move(send);
    co_return true;
}
