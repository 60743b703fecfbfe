#pragma once

// The desktop host's Windows-only steps, in plain Win32 (no Qt) so that the cross-compile
// check keeps them building. Compiled on Windows only.

#include <string>
#include <vector>

namespace HostWindows {

// Output goes to the console of the parent process; without one, a console of its own when a
// debugger is present.
void attachConsole();

// COM for the UI thread, as a single-threaded apartment.
bool initializeCom();
void uninitializeCom();

// The command line as Windows splits it, without the program path, each argument UTF-8.
std::vector<std::string> entryArguments();

// Puts the native window at the first window's origin and size, scaled by the DPI of the
// monitor nearest that origin.
void placeFirstWindow(void* hwnd);

// Gives the title bar the user's app theme (dark or light) and follows later changes of it.
void followTitleBarTheme(void* hwnd);

} // namespace HostWindows
