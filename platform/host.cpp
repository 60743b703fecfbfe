/*
 * Carries out the host's per-OS process steps, handing Windows work to HostWindows and doing the
 * POSIX work here. Termination signals use a self-pipe: the handler writes the signal number to
 * end 0 of a socket pair, and a QSocketNotifier reads end 1 on the event loop, runs the callback
 * and quits. quitOnTerminationSignals needs a QCoreApplication to exist, because the notifier is
 * parented to it.
 */
#include "platform/host.h"

#include "platform/memory_release.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>

#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include "platform/windows/host_windows.h"
#endif

namespace Host {

#ifndef Q_OS_WIN
namespace {
// Written by the signal handler, read on the event loop: a handler may do little else.
int s_signalPipe[2] = {-1, -1};

void onTerminationSignal(int signal)
{
    // SIGINT and SIGTERM are small numbers, so one byte carries either. When the non-blocking
    // socket is full, the write fails and that signal is dropped instead of blocking the handler.
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[0], &byte, 1);
}
} // namespace
#endif

void prepareProcess()
{
    // Runs first, before any thread exists, as the allocator's settings require.
    MemoryRelease::tuneAllocator();
#ifdef Q_OS_WIN
    HostWindows::attachConsole();
    HostWindows::initializeCom();
#endif
}

void finishProcess()
{
#ifdef Q_OS_WIN
    HostWindows::uninitializeCom();
#endif
}

QStringList entryArguments(int argc, char** argv)
{
    QStringList out;
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    for (const auto& argument : HostWindows::entryArguments())
        out << QString::fromUtf8(argument.data(), qsizetype(argument.size()));
#else
    // Starts at 1 because argv[0] is the program path.
    for (int i = 1; i < argc; ++i)
        out << QString::fromLocal8Bit(argv[i]);
#endif
    return out;
}

void placeFirstWindow(QWidget* window)
{
#ifdef Q_OS_WIN
    HostWindows::placeFirstWindow(reinterpret_cast<void*>(window->winId()));
#else
    Q_UNUSED(window);
#endif
}

} // namespace Host

namespace Host {

void quitOnTerminationSignals(std::function<void(const QString& signalName)> onSignal)
{
#ifndef Q_OS_WIN
    // A second call returns here, leaving the first callback and handlers in place.
    if (s_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0) {
        std::perror("termination signals");
        return;
    }
    // A burst of signals must never block the handler.
    ::fcntl(s_signalPipe[0], F_SETFL, ::fcntl(s_signalPipe[0], F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(s_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onSignal = std::move(onSignal)] {
        char byte = 0;
        // Reads one byte per activation; bytes still queued trigger the notifier again.
        if (::read(s_signalPipe[1], &byte, 1) != 1)
            return;
        if (onSignal)
            onSignal(byte == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
        // quit makes exec return, so the shutdown code after the event loop still runs.
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the signal are restarted instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
#else
    Q_UNUSED(onSignal);
#endif
}

void reportStartupFailure(const QString& message)
{
    std::fprintf(stderr, "Tandrel could not start: %s\n", message.toLocal8Bit().constData());
    // Flushed before the message box, which blocks until the person closes it.
    std::fflush(stderr);
    // Offscreen and minimal platforms have no screen a person could see a box on.
    const QString platform = QGuiApplication::platformName();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && platform != "offscreen"
        && platform != "minimal")
        QMessageBox::critical(nullptr, QStringLiteral("Tandrel"), QStringLiteral("Tandrel could not start.\n\n") + message);
}

} // namespace Host
