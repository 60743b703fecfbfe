#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class WindowManager;

// The tray icon that stands for the main window: a click shows the window, a right-click
// opens the menu "Show", "Hide", "Exit"; "Exit" closes the window, which ends the program.
class SystemTray : public QObject {
    Q_OBJECT
public:
    SystemTray(WindowManager& windows, QObject* parent = nullptr);
    ~SystemTray() override;

    // Puts the icon in the tray; false when the desktop has no tray (logged).
    bool init(const QIcon& icon);

    QSystemTrayIcon* trayIcon() const { return m_icon.get(); }
    QMenu* menu() const { return m_menu.get(); }

    // The tray's click events by name: "click" shows the window, "right-click" opens the menu.
    void onTrayEvent(const QString& eventName);

private:
    WindowManager& m_windows;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
