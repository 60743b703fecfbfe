/*
 * Hands a click on the tray's message to onClick with the extra data of the last toast raised;
 * onClose is never called.
 */
#include "platform/tray_toast_service.h"

TrayToastService::TrayToastService(QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent)
    , m_tray(tray)
{
    // Without a tray icon nothing is connected and show does nothing.
    if (m_tray)
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] {
            if (m_handlers.onClick)
                m_handlers.onClick(m_lastExtra);
        });
}

void TrayToastService::setup(const QString& appId, Handlers handlers)
{
    Q_UNUSED(appId);
    m_handlers = std::move(handlers);
}

void TrayToastService::show(const QString& title, const QString& body, const QString& extraJson)
{
    if (!m_tray)
        return;
    m_lastExtra = extraJson;
    m_tray->showMessage(title, body, QSystemTrayIcon::Information);
}
