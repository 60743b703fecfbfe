/*
 * Gathers the data of clicked or timed-out toasts and later turns each fileTransfer action into a
 * stored transfer request and an opened transfer centre. Toast extras travel as a JSON envelope
 * holding the data and the signing device. Clicks go through _addNotification, which queues the
 * action and posts notificationWasTaped; timeouts while the window is hidden wait in the deferred
 * list until mainWindowOpened moves them over. executeNotificationsAction drains the pending list
 * newest first, and m_centreWanted remembers a centre that could not open until shellReady.
 */
#include "core/notify/notification_manager.h"

#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/transfers/file_transfer_utils.h"

NotificationManager& NotificationManager::instance()
{
    static NotificationManager manager;
    return manager;
}

namespace ToastExtra {

QString pack(const std::optional<OJson>& data, const QString& signer)
{
    // No data gives an empty text, which unpack turns back into an envelope without data.
    if (!data)
        return {};
    OJson envelope = OJson::object();
    envelope["signer"] = JsonUtil::str(signer);
    envelope["data"] = *data;
    return JsonUtil::dump(envelope);
}

Unpacked unpack(const QString& text)
{
    Unpacked unpacked;
    if (text.isEmpty())
        return unpacked;
    // Text that is not JSON, or JSON without a data member, is logged or ignored and yields no
    // data.
    try {
        const OJson envelope = JsonUtil::parse(text);
        if (envelope.is_object() && envelope.contains("data")) {
            unpacked.data = envelope["data"];
            // A missing or non-text signer stays empty, which executeNotificationsAction treats as
            // an unknown device and refuses to store.
            if (envelope.contains("signer") && envelope["signer"].is_string())
                unpacked.signer = JsonUtil::qstr(envelope["signer"].get<std::string>());
        }
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    return unpacked;
}

} // namespace ToastExtra

namespace {
QString describe(const std::optional<OJson>& payload)
{
    return payload ? JsonUtil::dump(*payload) : QStringLiteral("null");
}

QString closeReasonText(ToastCloseReason reason)
{
    // Used only for the debug log; dismissed is written as userCanceled.
    switch (reason) {
    case ToastCloseReason::timedOut:
        return QStringLiteral("timedOut");
    case ToastCloseReason::dismissed:
        return QStringLiteral("userCanceled");
    case ToastCloseReason::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

bool isAction(const std::optional<OJson>& payload)
{
    // An action must be a non-empty JSON object; arrays, scalars and {} are not deferred.
    return payload && payload->is_object() && !payload->empty();
}
} // namespace

void NotificationManager::windowsNotificationClickHandler(const std::optional<OJson>& payload, const QString& signer)
{
    Utils::debugLog("windowsNotificationClickHandler: " + describe(payload));
    if (payload)
        _addNotification(*payload, signer);
}

void NotificationManager::windowsNotificationCloseHandler(ToastCloseReason reason, const std::optional<OJson>& payload,
                                                          const QString& signer)
{
    Utils::debugLog(QString("windowsNotificationCloseHandler: %1 %2").arg(closeReasonText(reason), describe(payload)));
    if (reason != ToastCloseReason::timedOut)
        return;
    // With the window on screen a timeout is handled exactly like a click, so it is queued as
    // pending and posts notificationWasTaped now.
    if (m_target && m_target->isMainWindowVisible()) {
        windowsNotificationClickHandler(payload, signer);
        return;
    }
    if (isAction(payload))
        m_deferredActions.append({*payload, signer});
}

void NotificationManager::_addNotification(const OJson& map, const QString& signer)
{
    // Non-object or empty data is ignored, so no empty action reaches the pending list or wakes
    // subscribers.
    if (!map.is_object() || map.empty())
        return;
    m_pendingActions.append({map, signer});
    AppNotifier::shared().notifyNotificationWasTaped();
}

void NotificationManager::mainWindowOpened()
{
    if (m_deferredActions.isEmpty())
        return;
    // Deferred actions are appended after the current pending ones, so the newest-first drain runs
    // them before earlier clicks.
    m_pendingActions.append(m_deferredActions);
    m_deferredActions.clear();
    AppNotifier::shared().notifyNotificationWasTaped();
}

void NotificationManager::shellReady()
{
    executeNotificationsAction();
    // The centre is retried only when an earlier run could not open it; success clears the flag,
    // failure keeps it for the next shellReady.
    if (m_centreWanted && m_target && m_target->openFileTransferCenter())
        m_centreWanted = false;
}

void NotificationManager::executeNotificationsAction()
{
    while (!m_pendingActions.isEmpty()) {
        // takeLast gives most recent first; each action is removed before it runs, so one that
        // ends the run is not retried.
        const PendingNotificationAction pending = m_pendingActions.takeLast();
        const OJson& action = pending.data;
        Utils::debugLog("executeNotificationAction: " + JsonUtil::dump(action));

        auto name = action.find("action");
        // A missing, non-text or empty action name is skipped silently; any other name than
        // fileTransfer is logged and skipped.
        if (name == action.end() || !name->is_string() || name->get<std::string>().empty())
            continue;
        if (name->get<std::string>() != "fileTransfer") {
            Utils::debugLog("executeNotificationAction: unknown action: " + JsonUtil::qstr(name->get<std::string>()));
            continue;
        }

        auto payload = action.find("payload");
        if (payload == action.end() || payload->is_null())
            return;
        try {
            if (!payload->is_string())
                throw TandrelError("the file transfer payload is not a text");
            // The payload is JSON text nested inside the toast's JSON, so it is parsed a second
            // time here; a parse or model error lands in the catch below.
            auto request = DirectFileTransferEventModel::fromJson(JsonUtil::parse(JsonUtil::qstr(payload->get<std::string>())));
            // Only the device that signed the notice may offer its own files: anything else
            // would list a request that fetches from, and names, a device that never offered.
            if (request.fromDeviceID == pending.signer && !pending.signer.isEmpty())
                FileTransferUtils::addFileTransferToAppState(request);
            else
                Utils::log(QString("executeNotificationAction: a request naming %1 came from %2; not stored")
                               .arg(request.fromDeviceID, pending.signer.isEmpty() ? "an unknown device" : pending.signer));
        } catch (const std::exception& e) {
            Utils::log("executeNotificationAction: " + errorText(e));
            return;
        }

        // Without a UI target the request is still stored but nothing is shown.
        if (!m_target)
            continue;
        m_target->showAndFocusMainWindow();
        // A failed open is remembered so shellReady can open the centre later; a later success in
        // the same run clears it.
        if (m_target->openFileTransferCenter())
            m_centreWanted = false;
        else
            m_centreWanted = true;
    }
}
