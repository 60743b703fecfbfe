// The tandrel program: prepares the process, creates the hidden main window and hands over
// to the application's start-up.
#include "assets/asset_paths.h"
#include "core/common/build_settings.h"
#include "core/common/first_frame.h"
#include "core/log/file_logger.h"
#include "core/store/files.h"
#include "core/store/storage.h"
#include "platform/desktop_entry.h"
#include "platform/host.h"
#include "platform/main_window.h"
#include "platform/memory_release.h"
#include "platform/single_instance.h"
#include "platform/warm_up.h"
#include "platform/window_manager.h"
#include "ui/app/first_frame_report.h"
#include "ui/app/startup.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTimer>

namespace {

// Desktop integration waits until the window is up: it is not needed for the first frame, and
// on a first start it renders and writes the icon (which start-up reads after the first frame).
constexpr int kDesktopEntryDelayMs = 1500;

// A start that cannot complete leaves no invisible process behind: it says why and ends.
void failStartup(const QString& message)
{
    Utils::log("Start-up failed: " + message);
    Host::reportStartupFailure(message);
    // Queued: the failure may come before the event loop runs.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
}

QCoro::Task<> start(QStringList arguments)
{
    try {
        co_await App::main(std::move(arguments));
    } catch (const std::exception& e) {
        failStartup(QString::fromLocal8Bit(e.what()));
        co_return;
    }
#ifdef Q_OS_LINUX
    // Toasts and the window are tied to the program through its desktop entry.
    FirstFrame::then(qApp, [] {
        QTimer::singleShot(kDesktopEntryDelayMs, qApp, [] {
            QString error;
            if (!DesktopEntry::ensure(QGuiApplication::desktopFileName(), QGuiApplication::applicationName(),
                                      QCoreApplication::applicationFilePath(), QGuiApplication::windowIcon(), &error))
                Utils::log("Desktop entry: " + error);
        });
    });
#endif
}

} // namespace

int main(int argc, char** argv)
{
    Host::prepareProcess();
    WarmUp::start();
    QApplication app(argc, argv);
    const auto warmUpDone = qScopeGuard([] { WarmUp::finish(); });
    QApplication::setApplicationName(QStringLiteral("Tandrel"));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(BuildSettings::toastAppId));
    // The tray keeps the program alive while the window is hidden; closing the window ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    Host::quitOnTerminationSignals([](const QString& signalName) { Utils::log("Ending on " + signalName); });

    // One program per data folder: a second start shows the first one's window instead.
    QString dataFolder;
    try {
        dataFolder = Utils::getAppDataFolderPath();
    } catch (const std::exception& e) {
        Host::reportStartupFailure(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    SingleInstance instance(dataFolder);
    try {
        if (instance.claim() == SingleInstance::Claim::handedOver)
            return 0;
    } catch (const std::exception& e) {
        Host::reportStartupFailure(QString::fromLocal8Bit(e.what()));
        return 1;
    }

    WarmUp::startSessionBus();
    MainWindow window;
    window.setQuitOnClose(true);
    Host::placeFirstWindow(&window);
    WindowManager::instance().setMainWindow(&window);
    QObject::connect(&instance, &SingleInstance::activationRequested, [] {
        Utils::log("Another start asked for the window");
        WindowManager::instance().show();
        WindowManager::instance().focus();
    });

    // What the lists' refreshes leave free goes back to the system between them.
    MemoryRelease::Watch memoryRelease;

    App::reportFirstShellFrameIfAsked();
    start(Host::entryArguments(argc, argv));
    const int code = app.exec();
    // Pending store writes and log lines reach the disk before the process ends.
    Utils::setStorage(nullptr);
    FileLogger::instance().shutdown();
    Host::finishProcess();
    return code;
}
