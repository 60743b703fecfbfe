// The tandrel program: prepares the process, creates the hidden main window and hands over
// to the application's start-up.
#include "core/log/file_logger.h"
#include "core/store/storage.h"
#include "platform/host.h"
#include "platform/main_window.h"
#include "platform/window_manager.h"
#include "ui/app/first_frame_report.h"
#include "ui/app/startup.h"

#include <QApplication>

#include <cstdio>

namespace {
// Nothing in start-up catches errors; the console gets them and the program keeps running.
QCoro::Task<> start(QStringList arguments)
{
    try {
        co_await App::main(std::move(arguments));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Unhandled error during start-up: %s\n", e.what());
    }
}
} // namespace

int main(int argc, char** argv)
{
    Host::prepareProcess();
    QApplication app(argc, argv);
    // The tray keeps the program alive while the window is hidden; closing the window ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window;
    window.setQuitOnClose(true);
    Host::placeFirstWindow(window.winId());
    WindowManager::instance().setMainWindow(&window);

    App::reportFirstShellFrameIfAsked();
    start(Host::entryArguments(argc, argv));
    const int code = app.exec();
    // Pending store writes and log lines reach the disk before the process ends.
    Utils::setStorage(nullptr);
    FileLogger::instance().shutdown();
    Host::finishProcess();
    return code;
}
