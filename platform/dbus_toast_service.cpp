/*
 * Shows desktop notifications over the session bus and routes the notification service's
 * ActionInvoked and NotificationClosed signals back to the handlers given to setup. showToast
 * sends Notify asynchronously; when the service answers with an id, it files the toast's extra
 * JSON under that id in m_shown. The two slots look the id up, remove it and pass the JSON to
 * onClick or onClose. Signals for ids not in m_shown, such as other programs' toasts, are ignored.
 */
#include "platform/dbus_toast_service.h"

#include <QCoro/QCoroDBusPendingReply>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDebug>
#include <QPointer>
#include <QVariantMap>

DBusToastService::DBusToastService(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
}

ToastCloseReason DBusToastService::closeReason(uint dbusReason)
{
    switch (dbusReason) {
    case 1:
        return ToastCloseReason::timedOut;
    case 2:
        return ToastCloseReason::dismissed;
    default:
        return ToastCloseReason::unknown;
    }
}

void DBusToastService::setup(const QString& appId, Handlers handlers)
{
    m_appId = appId;
    m_handlers = std::move(handlers);
    if (m_connected)
        return;
    // Subscribes only once; a later setup just replaces the app id and handlers. If the first
    // connect fails, && skips the second, and m_connected stays false so the next setup tries
    // again.
    m_connected = m_bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
                                SLOT(onActionInvoked(uint, QString)))
        && m_bus.connect(kService, kPath, kInterface, "NotificationClosed", this,
                         SLOT(onNotificationClosed(uint, uint)));
    if (!m_connected)
        qWarning("toasts: the session bus is not available: %s", qPrintable(m_bus.lastError().message()));
}

void DBusToastService::show(const QString& title, const QString& body, const QString& extraJson)
{
    showToast(title, body, extraJson);
}

QCoro::Task<uint> DBusToastService::showToast(QString title, QString body, QString extraJson)
{
    // Guards the write after the await, since the service may answer after this object is
    // destroyed.
    QPointer<DBusToastService> self(this);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    QVariantMap hints;
    if (!m_appId.isEmpty())
        hints.insert("desktop-entry", m_appId);
    // Notify takes these arguments in order: app name, replaces-id 0 (a new toast), no icon,
    // summary, body, actions as key/label pairs, hints, and timeout -1 (the server's default).
    call << QStringLiteral("Tandrel") << uint(0) << QString() << title << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
    QDBusPendingReply<uint> reply = co_await QDBusPendingReply<uint>(m_bus.asyncCall(call));
    if (reply.isError()) {
        qWarning("toasts: the notification service refused the toast: %s", qPrintable(reply.error().message()));
        co_return 0u;
    }
    const uint id = reply.value();
    if (self)
        self->m_shown.insert(id, extraJson);
    co_return id;
}

void DBusToastService::onActionInvoked(uint id, const QString& actionKey)
{
    auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    // Copied before erase, because the iterator's value is gone once the entry is removed.
    const QString extra = it.value();
    // The service closes the toast after the click; that close must not count again.
    m_shown.erase(it);
    if (actionKey == QLatin1String("default") && m_handlers.onClick)
        m_handlers.onClick(extra);
}

void DBusToastService::onNotificationClosed(uint id, uint reason)
{
    auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    const QString extra = it.value();
    m_shown.erase(it);
    // The entry was removed first, so a toast that was clicked (and erased there) never reaches
    // onClose.
    if (m_handlers.onClose)
        m_handlers.onClose(closeReason(reason), extra);
}
