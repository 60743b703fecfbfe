#include "platform/host.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include "platform/windows/host_windows.h"
#endif

namespace Host {

void prepareProcess()
{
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
    for (int i = 1; i < argc; ++i)
        out << QString::fromLocal8Bit(argv[i]);
#endif
    return out;
}

void placeFirstWindow(WId window)
{
#ifdef Q_OS_WIN
    HostWindows::placeFirstWindow(reinterpret_cast<void*>(window));
#else
    Q_UNUSED(window);
#endif
}

} // namespace Host
