/*
 * Builds the tray icon and its Show, Hide and Exit menu, each acting on the WindowManager; tray
 * activations are turned into event names and handled by onTrayEvent, which shows the window or
 * pops up the menu.
 */
#include "platform/system_tray.h"

#include "platform/window_manager.h"

#include <QCursor>
#include <QDebug>

SystemTray::SystemTray(WindowManager& windows, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
{
}

SystemTray::~SystemTray() = default;

bool SystemTray::init(const QIcon& icon)
{
    // The menu has no parent and is owned here; the icon only refers to it, and m_icon, declared
    // after m_menu, is destroyed first.
    m_menu = std::make_unique<QMenu>();
    m_menu->addAction(QStringLiteral("Show"), this, [this] { m_windows.show(); });
    m_menu->addAction(QStringLiteral("Hide"), this, [this] { m_windows.hide(); });
    m_menu->addAction(QStringLiteral("Exit"), this, [this] { m_windows.close(); });

    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    // Tray hosts that draw the menu themselves (status-notifier trays) need it handed over.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            onTrayEvent(QStringLiteral("click"));
            break;
        case QSystemTrayIcon::Context:
            onTrayEvent(QStringLiteral("right-click"));
            break;
        // Double clicks, middle clicks and unknown reasons do nothing.
        default:
            break;
        }
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qWarning("tray: the desktop shows no tray; the icon appears once a tray host runs");
    m_icon->show();
    // The icon stays shown even when this returns false.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::onTrayEvent(const QString& eventName)
{
    qDebug().noquote() << "systemTray eventName:" << eventName;
    if (eventName == QLatin1String("click"))
        m_windows.show();
    else if (eventName == QLatin1String("right-click") && m_menu && !m_menu->isVisible())
        m_menu->popup(QCursor::pos());
}
