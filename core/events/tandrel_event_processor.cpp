#include "core/events/tandrel_event_processor.h"

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/common/timer_source.h"
#include "core/crypto/base64.h"
#include "core/crypto/sealed_object.h"
#include "core/events/event_seams.h"
#include "core/events/event_ui.h"
#include "core/events/removal_authority.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/notify/notification_manager.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/state/network_switch.h"
#include "core/records/sealed_object_json.h"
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
            (void)processEventList(*events, true);
    } catch (const std::exception& e) {
        Utils::log("getEventList error: " + errorText(e));
    }
}

QCoro::Task<> TandrelEventProcessor::processEventList(QList<OJson> events, bool fromServerQueue)
{
    for (const OJson& map : events) {
        const auto payload = textMember(map, "payload");
        const auto fromDeviceID = textMember(map, "fromDeviceID");
        if (!payload || !fromDeviceID)
            break;
        const QString eventID = fromServerQueue ? textMember(map, "eventID").value_or(QString()) : QString();
        (void)processEvent(*fromDeviceID, *payload, eventID);
    }
    co_return;
}

namespace {

struct OpenedEvent {
    std::optional<OJson> content;
    bool senderUnknown = false;
};

QCoro::Task<OpenedEvent> openSealedEvent(QString fromDeviceID, QString payload)
{
    // Straight from the base64 bytes to the JSON reader, which also rejects bytes that are not UTF-8.
    EncryptedObjectTexts sealed = encryptedObjectTextsFromJsonUtf8(Utils::base64DecodeBytes(payload));
    const Utils::DeviceKeyLookup key = co_await Utils::lookUpDeviceRsaPubKey(fromDeviceID);
    if (!key.key)
        co_return OpenedEvent{std::nullopt, key.outcome == Utils::DeviceKeyLookup::Outcome::unknownDevice};
    co_return OpenedEvent{co_await Utils::openFromDevice(*key.key, std::move(sealed))};
}

} // namespace

QCoro::Task<std::optional<OJson>> TandrelEventProcessor::decryptRawPayloadData(QString fromDeviceID, QString payload)
{
    OpenedEvent opened = co_await openSealedEvent(fromDeviceID, payload);
    if (!opened.content)
        Utils::log("processEvent no deviceRsaPubKey found");
    co_return std::move(opened.content);
}

QCoro::Task<> TandrelEventProcessor::processEvent(QString fromDeviceID, QString payload, QString queuedEventID)
{
    try {
        OpenedEvent opened = co_await openSealedEvent(fromDeviceID, payload);
        if (opened.senderUnknown && !queuedEventID.isEmpty()) {
            // Left queued it would come back with every poll, failing the same way.
            Utils::log(QString("processEvent sender %1 no longer exists; event %2 dropped").arg(fromDeviceID, queuedEventID));
            co_await ApiCaller::shared().confirmEvent(queuedEventID);
            co_return;
        }
        if (!opened.content) {
            Utils::log("processEvent no deviceRsaPubKey found");
            co_return;
        }
        const TandrelEvent event = TandrelEvent::fromJson(std::move(*opened.content));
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
        // The click and close handlers registered at start-up get the extra data back, with the
        // device whose signature this event carries.
        toasts->show(model.title, model.message, ToastExtra::pack(model.extraPayloadData, event.fromDeviceID));
    } catch (const std::exception& e) {
        Utils::log("_processNotification error: " + errorText(e));
    }
}

namespace {

// The signer's right over the removed device, judged from the current network's device list,
// read again once when either device is missing from the cached one.
QCoro::Task<bool> signerMayRemove(QString signerID, QString removedID, Tandrel current)
{
    const QString tandrelID = current.tandrelID.value_or(QString());
    auto listed = [&](const QString& id) { return Utils::getUserDeviceById(id).has_value(); };
    if (!listed(signerID) || !listed(removedID))
        co_await ApiCaller::shared().getDeviceList(current.tandrelSetupResponse);
    const QList<Device> devices = AppState::deviceList ? AppState::deviceList->devices : QList<Device>();
    co_return Utils::mayRemoveDevice(signerID, removedID, devices, tandrelID);
}

} // namespace

QCoro::Task<> TandrelEventProcessor::_processDeviceRemoved(TandrelEvent event)
{
    try {
        if (!event.payload)
            co_return;
        const EventDeviceRemovedModel model = EventDeviceRemovedModel::fromJson(*event.payload);
        if (model.deviceRSA != event.fromDeviceID)
            co_return;
        // An event nobody may act on stays so: it is consumed, with one line, instead of coming
        // back with every poll.
        auto drop = [&](const QString& why) -> QCoro::Task<> {
            Utils::log(QString("_processDeviceRemoved: %1 named %2 as removed from %3; not acted on: %4")
                           .arg(event.fromDeviceID, model.removedDeviceID, model.tandrelID, why));
            co_await ApiCaller::shared().confirmEvent(event.eventID);
        };

        const std::optional<Tandrel> current = AppState::userCurrentTandrel();
        const bool aboutCurrent = current && sameText(current->tandrelID, model.tandrelID);
        const Tandrel* stored = aboutCurrent ? nullptr : AppState::userTandrelMap.get(model.tandrelID);
        if (aboutCurrent || stored) {
            const Tandrel named = aboutCurrent ? *current : *stored; // a copy: the map changes while we wait
            if (sameText(named.deviceID, model.removedDeviceID)) {
                // This device. The signer's right is judged where the network's list is at hand;
                // either way only the server's word that the device is gone forgets anything.
                if (aboutCurrent && !co_await signerMayRemove(event.fromDeviceID, model.removedDeviceID, named)) {
                    co_await drop("the sender may not remove this device");
                    co_return;
                }
                const std::optional<bool> exists =
                    co_await ApiCaller::shared().deviceExistsInTandrel(model.tandrelID, model.removedDeviceID);
                if (!exists) {
                    Utils::log("_processDeviceRemoved: the server did not confirm the removal; the network is kept");
                    co_return;
                }
                if (*exists) {
                    // Perhaps not removed yet: the periodic check notices when it is.
                    co_await drop("the server still lists this device");
                    co_return;
                }
                // The one way out of a network this device was removed from: its tunnel and
                // configuration (it holds the private key) go too, and a second notice does nothing.
                if (co_await Utils::exitRemovedTandrel(model.tandrelID) && s_uiTarget)
                    s_uiTarget->openOnboardingScreen();
            } else if (!aboutCurrent) {
                // Another device of a network that is not current: neither its list nor its
                // server is at hand to judge or act.
                co_await drop("the network is not the current one");
                co_return;
            } else {
                if (!co_await signerMayRemove(event.fromDeviceID, model.removedDeviceID, named)) {
                    co_await drop("the sender may not remove that device");
                    co_return;
                }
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
