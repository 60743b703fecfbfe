#include "core/notify/notification_manager.h"

#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/transfers/file_transfer_utils.h"

NotificationManager& NotificationManager::instance()
{
    static NotificationManager manager;
    return manager;
}

namespace {
QString describe(const std::optional<OJson>& payload)
{
    return payload ? JsonUtil::dump(*payload) : QStringLiteral("null");
}

QString closeReasonText(ToastCloseReason reason)
{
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
} // namespace

void NotificationManager::windowsNotificationClickHandler(const std::optional<OJson>& payload)
{
    Utils::debugLog("windowsNotificationClickHandler: " + describe(payload));
    if (payload)
        _addNotification(*payload);
}

void NotificationManager::windowsNotificationCloseHandler(ToastCloseReason reason, const std::optional<OJson>& payload)
{
    Utils::debugLog(QString("windowsNotificationCloseHandler: %1 %2").arg(closeReasonText(reason), describe(payload)));
    if (reason == ToastCloseReason::timedOut)
        windowsNotificationClickHandler(payload);
}

void NotificationManager::_addNotification(const OJson& map)
{
    if (!map.is_object() || map.empty())
        return;
    m_pendingActions.append(map);
    AppNotifier::shared().notifyNotificationWasTaped();
}

void NotificationManager::executeNotificationsAction()
{
    while (!m_pendingActions.isEmpty()) {
        const OJson action = m_pendingActions.takeLast();
        Utils::debugLog("executeNotificationAction: " + JsonUtil::dump(action));

        auto name = action.find("action");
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
            auto request = DirectFileTransferEventModel::fromJson(JsonUtil::parse(JsonUtil::qstr(payload->get<std::string>())));
            FileTransferUtils::addFileTransferToAppState(request);
        } catch (const std::exception& e) {
            Utils::log("executeNotificationAction: " + errorText(e));
            return;
        }

        if (!m_target)
            continue;
        m_target->showAndFocusMainWindow();
        m_target->openFileTransferCenter();
    }
}
