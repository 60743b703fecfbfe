#pragma once

#include <QStringList>
#include <qwindowdefs.h>

// The process-level steps of the desktop host that differ per OS.
namespace Host {

// Windows: console attach (or a console of its own under a debugger) and COM. Elsewhere
// nothing: the program runs as the user and asks for more rights only where it needs them.
void prepareProcess();
void finishProcess();

// The command-line arguments after the program path, as UTF-8 texts.
QStringList entryArguments(int argc, char** argv);

// Windows: puts the native window where the first window belongs, DPI-scaled.
void placeFirstWindow(WId window);

} // namespace Host
