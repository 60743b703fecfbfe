#include "core/events/tandrel_event_processor.h"

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/common/timer_source.h"
#include "core/crypto/base64.h"
#include "core/crypto/sealed_object.h"
#include "core/events/event_seams.h"
#include "core/events/event_ui.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "platform/toast_service.h"

namespace {

EventUiTarget* s_uiTarget = nullptr;

std::optional<QString> textMember(const OJson& map, const char* key)
{
    auto it = map.find(key);
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Runs a transfer handler from the bookkeeping, or says that it is not there.
void runTransferHandler(const EventSeams::EventHandler& handler, const TandrelEvent& event)
{
    if (!handler) {
        Utils::log("processEvent no handler for event type: " + event.type);
        return;
    }
    handler(event);
}

QCoro::Task<bool> refreshAllGroups()
{
    if (!EventSeams::refreshAllGroupsFromApi)
        throw TandrelError("the group refresh is not available");
    co_return co_await EventSeams::refreshAllGroupsFromApi();
}

bool sameText(const std::optional<QString>& a, const QString& b) { return a && *a == b; }

} // namespace

void TandrelEventProcessor::setUiTarget(EventUiTarget* target) { s_uiTarget = target; }

EventUiTarget* TandrelEventProcessor::uiTarget() { return s_uiTarget; }

QCoro::Task<> TandrelEventProcessor::getEventList()
{
    try {
        const auto& current = AppState::userCurrentTandrel();
        if (!current || !current->deviceID || current->deviceID->isEmpty())
            co_return;
        const auto events = co_await ApiCaller::shared().getEventsList();
        if (events && !events->isEmpty())
            (void)processEventList(*events);
    } catch (const std::exception& e) {
        Utils::log("getEventList error: " + errorText(e));
    }
}

QCoro::Task<> TandrelEventProcessor::processEventList(QList<OJson> events)
{
    for (const OJson& map : events) {
        const auto payload = textMember(map, "payload");
        const auto fromDeviceID = textMember(map, "fromDeviceID");
        if (!payload || !fromDeviceID)
            break;
        (void)processEvent(*fromDeviceID, *payload);
    }
    co_return;
}

QCoro::Task<std::optional<OJson>> TandrelEventProcessor::decryptRawPayloadData(QString fromDeviceID, QString payload)
{
    // Straight from the base64 bytes to the JSON reader, which also rejects bytes that are not UTF-8.
    const EncryptedObject sealed = EncryptedObject::fromJson(JsonUtil::parseUtf8(Utils::base64DecodeBytes(payload)));
    const auto key = co_await Utils::getDeviceRsaPubKey(fromDeviceID);
    if (!key) {
        Utils::log("processEvent no deviceRsaPubKey found");
        co_return std::nullopt;
    }
    co_return co_await Utils::decryptOurObjectUsingOurPvtKeyAndDevicePubKey(*key, sealed);
}

QCoro::Task<> TandrelEventProcessor::processEvent(QString fromDeviceID, QString payload)
{
    try {
        const auto opened = co_await decryptRawPayloadData(fromDeviceID, payload);
        if (!opened)
            co_return;
        const TandrelEvent event = TandrelEvent::fromJson(*opened);
        // The key that verified the signature is the one looked up for `fromDeviceID`; an
        // event naming another sender is someone passing on what it did not write.
        if (event.fromDeviceID != fromDeviceID) {
            Utils::log(QString("processEvent sender mismatch: %1 signed an event from %2")
                           .arg(fromDeviceID, event.fromDeviceID));
            co_return;
        }
        switch (event.eventType()) {
        case TandrelEventType::joinGroup:
            (void)_processJoinGroup(event);
            break;
        case TandrelEventType::notification:
            (void)_processNotification(event);
            break;
        case TandrelEventType::deviceRemoved:
            (void)_processDeviceRemoved(event);
            break;
        case TandrelEventType::fileTransfer:
            runTransferHandler(EventSeams::processFileTransferEventRequest, event);
            break;
        case TandrelEventType::updateUserFilesTransferStatus:
            runTransferHandler(EventSeams::updateUserFilesTransferStatus, event);
            break;
        case TandrelEventType::updateSingleFileTransferStatus:
            runTransferHandler(EventSeams::updateSingleFileTransferStatus, event);
            break;
        case TandrelEventType::unknown:
            Utils::debugLog("processEvent unknown event type: " + event.type);
            break;
        }
    } catch (const std::exception& e) {
        Utils::log("processEvent error: " + errorText(e));
    }
}

QCoro::Task<> TandrelEventProcessor::_processJoinGroup(TandrelEvent event)
{
    if (!event.payload)
        co_return;
    try {
        co_await refreshAllGroups();
        if (co_await ApiCaller::shared().confirmEvent(event.eventID))
            Utils::log("confirmed event");
        else
            Utils::log("failed to confirm event " + event.eventID);
    } catch (const std::exception& e) {
        Utils::log("_processJoinGroup error: " + errorText(e));
    }
}

QCoro::Task<> TandrelEventProcessor::_processNotification(TandrelEvent event)
{
    try {
        // Confirmed before anything is shown: a toast that fails is not worth a second one.
        try {
            co_await ApiCaller::shared().confirmEvent(event.eventID);
        } catch (const std::exception& e) {
            Utils::log("_processNotification confirm error: " + errorText(e));
        }
        if (s_uiTarget && s_uiTarget->isMainWindowFocused())
            co_return;
        if (!event.payload)
            co_return;
        const EventNotificationModel model = EventNotificationModel::fromJson(*event.payload);
        ToastService* toasts = ToastService::instance();
        if (!toasts) {
            Utils::log("_processNotification: no toast facility");
            co_return;
        }
        // The click and close handlers registered at start-up get the extra data back.
        toasts->show(model.title, model.message,
                     model.extraPayloadData ? JsonUtil::dump(*model.extraPayloadData) : QString());
    } catch (const std::exception& e) {
        Utils::log("_processNotification error: " + errorText(e));
    }
}

QCoro::Task<> TandrelEventProcessor::_processDeviceRemoved(TandrelEvent event)
{
    try {
        if (!event.payload)
            co_return;
        const EventDeviceRemovedModel model = EventDeviceRemovedModel::fromJson(*event.payload);
        if (model.deviceRSA != event.fromDeviceID)
            co_return;

        const std::optional<Tandrel> current = AppState::userCurrentTandrel();
        if (current && sameText(current->tandrelID, model.tandrelID)) {
            if (sameText(current->deviceID, model.removedDeviceID)) {
                Utils::switchToNextTandrel();
                if (s_uiTarget)
                    s_uiTarget->openOnboardingScreen();
            } else {
                co_await ApiCaller::shared().removeDevice(model.removedDeviceID, current->tandrelSetupResponse);
                _notifyAnotherDeviceRemoved(*current);
            }
        } else if (const Tandrel* found = AppState::userTandrelMap.get(model.tandrelID)) {
            const Tandrel named = *found; // a copy: the map can change while removeDevice waits
            if (sameText(named.deviceID, model.removedDeviceID)) {
                Utils::removeTandrelForTandrelID(model.tandrelID);
            } else if (!current) {
                co_return;
            } else {
                co_await ApiCaller::shared().removeDevice(model.removedDeviceID, current->tandrelSetupResponse);
                _notifyAnotherDeviceRemoved(named);
            }
        }
        co_await ApiCaller::shared().confirmEvent(event.eventID);
    } catch (const std::exception& e) {
        Utils::log("_processDeviceRemoved error: " + errorText(e));
    }
}

void TandrelEventProcessor::_notifyAnotherDeviceRemoved(Tandrel record)
{
    TimerSource::current().singleShot(kAnotherDeviceRemovedDelayMs, nullptr, [record] {
        NotificationCenter::shared().post(NotificationName::anotherDeviceRemoved);
        if (record.tandrelSetupResponse.role() != TandrelRole::owner)
            return;
        if (s_uiTarget)
            s_uiTarget->showCircularSnackBar("A device was removed from your Tandrel " + record.displayName());
    });
}
