#pragma once

#include <QStringList>
#include <qcorotask.h>

class MainWindow;
class MyApp;
class SystemTray;
class ToastService;

// The application's start-up, run once by the host after the main window exists.
namespace App {

// Data folder, store, window options, periodic timer, then the frame; the tray and the toasts
// once the frame is on screen (at once when the program starts hidden in the tray). Errors
// before the frame are not caught here: a failing step stops the sequence and no screen is
// shown.
QCoro::Task<> main(QStringList arguments);

QCoro::Task<> _initApplication();
QCoro::Task<> _initSystemTray();
QCoro::Task<> _initWindowsNotifications();
// The 21-second event timer starts here once it exists.
void startPeriodicEventTimer();

// What start-up created (null before).
MainWindow* mainWindow();
SystemTray* systemTray();
ToastService* toastService();
MyApp* myApp();
QStringList entryArguments();

} // namespace App
