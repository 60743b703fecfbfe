#pragma once

#include "platform/toast_service.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <qcorotask.h>

// Toasts through the desktop notification service (org.freedesktop.Notifications).
// Clicking the toast invokes its "default" action; the close reasons map as
// 1 expired -> timed out, 2 dismissed by the user -> dismissed, anything else -> unknown.
class DBusToastService : public QObject, public ToastService {
    Q_OBJECT
public:
    static constexpr auto kService = "org.freedesktop.Notifications";
    static constexpr auto kPath = "/org/freedesktop/Notifications";
    static constexpr auto kInterface = "org.freedesktop.Notifications";

    explicit DBusToastService(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void setup(const QString& appId, Handlers handlers) override;
    void show(const QString& title, const QString& body, const QString& extraJson = {}) override;

    // The id the service gave the toast, or 0 when no service took it (logged).
    QCoro::Task<uint> showToast(QString title, QString body, QString extraJson);

    static ToastCloseReason closeReason(uint dbusReason);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QString m_appId;
    Handlers m_handlers;
    bool m_connected = false;
    // Extra data of the toasts still on screen, by the service's id.
    QHash<uint, QString> m_shown;
};
