#include "ui/app/startup.h"

#include "assets/asset_paths.h"
#include "core/common/build_settings.h"
#include "core/common/first_frame.h"
#include "core/events/tandrel_event_processor.h"
#include "core/events/tandrel_system_timer.h"
#include "core/log/file_logger.h"
#include "core/notify/notification_manager.h"
#include "core/store/files.h"
#include "core/store/storage.h"
#include "platform/main_window.h"
#include "platform/system_tray.h"
#include "platform/toast_service.h"
#include "platform/tray_toast_service.h"
#include "platform/warm_up.h"
#include "platform/window_manager.h"
#include "ui/app/my_app.h"
#include "ui/kit/fonts.h"
#include "ui/kit/size_utils.h"
#include "ui/shell/tandrel_container_screen.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#ifndef Q_OS_WIN
#include "platform/dbus_toast_service.h"
#endif

namespace App {

namespace {
constexpr int kFirstFrameWaitMs = 2000;
QPointer<MainWindow> s_window;
QPointer<MyApp> s_app;
// Owned by the main window: they go with it, before the application object.
QPointer<SystemTray> s_tray;
QPointer<QObject> s_toastsObject;
ToastService* s_toasts = nullptr;
QStringList s_arguments;
ShellNotificationTarget s_notificationTarget;
ShellEventTarget s_eventTarget;

// Reports each opening of the main window: toasts that timed out meanwhile act then.
class WindowOpenWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            NotificationManager::instance().mainWindowOpened();
        return QObject::eventFilter(watched, event);
    }
};
QIcon programIcon() { return QIcon(Assets::resolve(QStringLiteral("assets/images/tandrel_icon.ico"))); }

QCoro::Task<> initDesktopIntegration()
{
    try {
        co_await _initSystemTray();
        co_await _initWindowsNotifications();
    } catch (const std::exception& e) {
        Utils::log(e);
    }
}
} // namespace

MainWindow* mainWindow() { return s_window; }
SystemTray* systemTray() { return s_tray; }
ToastService* toastService() { return s_toastsObject ? s_toasts : nullptr; }
MyApp* myApp() { return s_app; }
QStringList entryArguments() { return s_arguments; }

QCoro::Task<> main(QStringList arguments)
{
    s_arguments = arguments;
    // 1. The UI toolkit is up (the host made the application object).
    if (!qApp)
        throw TandrelError("start-up needs the application object");
    // 2. Desktop windows have no preferred orientation.

    // 3. The data folder; the log file lives there from now on.
    appDataFolderPath = Utils::getAppDataFolderPath();
    FileLogger::instance().setFolder(appDataFolderPath);

    // 4-5. The store, open before anything reads it; it opens on a worker while the fonts load.
    QCoro::Task<> storage = Utils::openStorage(appDataFolderPath);
    WarmUp::waitForFonts();
    DSFonts::load();
    co_await std::move(storage);

    co_await _initApplication();
    startPeriodicEventTimer();

    // 10. The frame. What it does not need to draw (the tray, the toasts, the network's
    // services, the first requests) waits until it is on screen.
    FirstFrame::hold();
    auto* app = new MyApp;
    s_app = app;
    s_window->setContent(app);

    // Without a tray nothing could ever bring the hidden window up.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        Utils::log("The desktop shows no tray icons; the window is shown instead");
        WindowManager::instance().show();
        // A frame that never comes (a window kept off screen) holds nothing back for long.
        QTimer::singleShot(kFirstFrameWaitMs, qApp, [] {
            if (!FirstFrame::isPending())
                return;
            Utils::log("No first frame yet: start-up goes on without it");
            FirstFrame::release();
        });
    } else {
        // Started hidden in the tray: no frame is coming.
        FirstFrame::release();
    }
    FirstFrame::then(s_window, [] {
        // Read once the frame is up (decoding every size of it held the frame back); the
        // window, the tray and the desktop entry share it.
        if (QGuiApplication::windowIcon().isNull())
            QApplication::setWindowIcon(programIcon());
        initDesktopIntegration();
    });
}

QCoro::Task<> _initApplication()
{
    auto& windows = WindowManager::instance();
    s_window = qobject_cast<MainWindow*>(windows.mainWindow());
    if (!s_window) {
        s_window = new MainWindow;
        windows.setMainWindow(s_window);
    }
    SizeUtils::setReferenceWindow(s_window);
    windows.waitUntilReadyToShow(WindowOptions{}, [] {
        WindowManager::instance().setMaximizable(false);
        WindowManager::instance().hide();
    });
    co_return;
}

QCoro::Task<> _initSystemTray()
{
    if (!s_tray)
        s_tray = new SystemTray(WindowManager::instance(), s_window);
    const QIcon shared = QGuiApplication::windowIcon();
    s_tray->init(shared.isNull() ? programIcon() : shared);
    co_return;
}

QCoro::Task<> _initWindowsNotifications()
{
    if (!s_toastsObject) {
#ifdef Q_OS_WIN
        auto* toasts = new TrayToastService(s_tray ? s_tray->trayIcon() : nullptr, s_window);
#else
        auto* toasts = new DBusToastService(QDBusConnection::sessionBus(), s_window);
#endif
        s_toasts = toasts;
        s_toastsObject = toasts;
        QObject::connect(toasts, &QObject::destroyed, [] {
            if (ToastService::instance() == s_toasts)
                ToastService::setInstance(nullptr);
            s_toasts = nullptr;
        });
    }
    s_toasts->setup(QString::fromUtf8(BuildSettings::toastAppId),
                    {[](const QString& extra) {
                         const auto unpacked = ToastExtra::unpack(extra);
                         NotificationManager::instance().windowsNotificationClickHandler(unpacked.data, unpacked.signer);
                     },
                     [](ToastCloseReason reason, const QString& extra) {
                         const auto unpacked = ToastExtra::unpack(extra);
                         NotificationManager::instance().windowsNotificationCloseHandler(reason, unpacked.data,
                                                                                         unpacked.signer);
                     }});
    if (s_window && !s_window->findChild<WindowOpenWatch*>())
        s_window->installEventFilter(new WindowOpenWatch(s_window));
    ToastService::setInstance(s_toasts);
    NotificationManager::instance().setTarget(&s_notificationTarget);
    co_return;
}

void startPeriodicEventTimer()
{
    TandrelEventProcessor::setUiTarget(&s_eventTarget);
    TandrelSystemTimer::startTimer();
}

} // namespace App
