#pragma once

#include "core/common/json.h"
#include "platform/toast_types.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// What carrying out a toast's action needs from the windows and screens; the UI installs it.
class NotificationActionsTarget {
public:
    virtual ~NotificationActionsTarget() = default;
    virtual void showAndFocusMainWindow() = 0;
    // Opens the transfer centre over the navigation shell; false when no shell was built yet.
    virtual bool openFileTransferCenter() = 0;
    // Whether the main window is on screen now.
    virtual bool isMainWindowVisible() const { return false; }
};

// A toast's extra data as it travels inside this process: the map the sender put into its
// notice, with the device that signed the event that raised the toast. The signer is ours,
// never the peer's text.
namespace ToastExtra {
QString pack(const std::optional<OJson>& data, const QString& signer);
struct Unpacked {
    std::optional<OJson> data;
    QString signer;
};
Unpacked unpack(const QString& text);
} // namespace ToastExtra

// One clicked toast's data and the device whose signed event raised it.
struct PendingNotificationAction {
    OJson data;
    QString signer;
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

    // Toast callbacks; `payload` is the toast's extra data, if it had any, `signer` the device
    // that signed the event behind the toast.
    void windowsNotificationClickHandler(const std::optional<OJson>& payload, const QString& signer = {});
    // A toast that timed out counts as clicked, but does not bring the window up while the user
    // is away: unless the window is shown, its action waits until the window is next opened.
    // One dismissed or closed otherwise does nothing.
    void windowsNotificationCloseHandler(ToastCloseReason reason, const std::optional<OJson>& payload,
                                         const QString& signer = {});

    // Carries out and removes the pending actions, most recent first. A transfer action
    // without payload ends the run (the older ones stay for the next run); one whose payload
    // is not a transfer request is dropped and ends the run too. A request that names another
    // sending device than the one that signed the toast's event is not stored; the centre still
    // opens. When no shell exists yet, the one centre opens once it is built (shellReady).
    void executeNotificationsAction();

    // The navigation shell was built: runs what is pending and opens the centre that an
    // earlier run could not.
    void shellReady();
    // The main window was opened: the actions of toasts that timed out meanwhile run now.
    void mainWindowOpened();

    const QList<PendingNotificationAction>& pendingActions() const { return m_pendingActions; }
    const QList<PendingNotificationAction>& deferredActions() const { return m_deferredActions; }
    void clearPendingActions()
    {
        m_pendingActions.clear();
        m_deferredActions.clear();
        m_centreWanted = false;
    }

private:
    NotificationManager() = default;
    void _addNotification(const OJson& map, const QString& signer);

    QList<PendingNotificationAction> m_pendingActions;
    QList<PendingNotificationAction> m_deferredActions;
    NotificationActionsTarget* m_target = nullptr;
    bool m_centreWanted = false;
};
