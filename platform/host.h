#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// The process-level steps of the desktop host that differ per OS.
namespace Host {

// Before any thread starts: the allocator's settings (see MemoryRelease). Windows: console
// attach (or a console of its own under a debugger) and COM. The program runs as the user and
// asks for more rights only where it needs them.
void prepareProcess();
void finishProcess();

// The command-line arguments after the program path, as UTF-8 texts.
QStringList entryArguments(int argc, char** argv);

// Windows: puts the native window where the first window belongs, DPI-scaled. Elsewhere
// nothing: the native window is made when the window is first shown, after start-up has set
// its options (which would re-create one made earlier).
void placeFirstWindow(QWidget* window);

// SIGTERM and SIGINT (Linux) end the event loop as "Exit" does, so that what follows it
// (store and log flushed) still runs; `onSignal` is told the signal's name first.
void quitOnTerminationSignals(std::function<void(const QString& signalName)> onSignal);

// A start-up step failed before the program could show anything: the error goes to stderr
// and, where there is a display, into a message box.
void reportStartupFailure(const QString& message);

} // namespace Host
