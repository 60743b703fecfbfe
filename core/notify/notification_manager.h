#pragma once

#include "core/common/json.h"
#include "platform/toast_types.h"

#include <QList>
#include <QObject>

#include <optional>

// What carrying out a toast's action needs from the windows and screens; the UI installs it.
class NotificationActionsTarget {
public:
    virtual ~NotificationActionsTarget() = default;
    virtual void showAndFocusMainWindow() = 0;
    // Opens the transfer centre over the navigation shell; false when no shell was built yet.
    virtual bool openFileTransferCenter() = 0;
};

// Collects the extra data of toasts the user clicked (or that timed out) and carries the
// actions out once the screens exist. The only action is {"action": "fileTransfer",
// "payload": the JSON text of a DirectFileTransferEventModel}.
class NotificationManager : public QObject {
    Q_OBJECT
public:
    static NotificationManager& instance();

    void setTarget(NotificationActionsTarget* target) { m_target = target; }
    NotificationActionsTarget* target() const { return m_target; }

    // Toast callbacks; `payload` is the toast's extra data, if it had any.
    void windowsNotificationClickHandler(const std::optional<OJson>& payload);
    // A toast that timed out counts as clicked; one dismissed or closed otherwise does nothing.
    void windowsNotificationCloseHandler(ToastCloseReason reason, const std::optional<OJson>& payload);

    // Carries out and removes the pending actions, most recent first. A transfer action
    // without payload ends the run (the older ones stay for the next run); one whose payload
    // is not a transfer request is dropped and ends the run too.
    void executeNotificationsAction();

    const QList<OJson>& pendingActions() const { return m_pendingActions; }
    void clearPendingActions() { m_pendingActions.clear(); }

private:
    NotificationManager() = default;
    void _addNotification(const OJson& map);

    QList<OJson> m_pendingActions;
    NotificationActionsTarget* m_target = nullptr;
};
