/*
 * Carries out the desktop host's Windows-only start-up steps: attaching a console, starting COM,
 * splitting the command line, placing the first window and theming its title bar. The theme path
 * reads the user's AppsUseLightTheme value, lets HostLogic::useDarkTitleBar decide, and sets the
 * DWM attribute only when there is a decision. followTitleBarTheme applies that once, then
 * installs a subclass that applies it again on each colour-set change and removes itself when the
 * window is destroyed. Decisions that need no Win32, such as argument selection, DPI scaling and
 * the theme choice, are left to HostLogic.
 */
#include "platform/windows/host_windows.h"

#include "platform/host_logic.h"

#include <windows.h>
#include <commctrl.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

// entryArguments reinterprets each wchar_t* from CommandLineToArgvW as char16_t*, which is only
// sound while both are 16-bit units.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

namespace {

constexpr DWORD kUseImmersiveDarkMode = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE
// SetWindowSubclass and RemoveWindowSubclass identify the subclass by this ID together with
// themeSubclass, so both calls must pass the same value.
constexpr UINT_PTR kThemeSubclassId = 1;
const wchar_t* const kPersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Rebinds stdout and stderr to the console output device after a console has been attached or
// allocated. If reopening fails, the stream's descriptor is duplicated onto 1 or 2 instead.
// sync_with_stdio then keeps the C++ streams in step with the reopened C streams.
void reopenOnConsole()
{
    FILE* stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

// True only when stdout has a descriptor that maps to a real OS handle. attachConsole uses this to
// keep an output redirection the parent already set up instead of overriding it.
bool hasUsableStdout()
{
    const int fd = _fileno(stdout);
    return fd >= 0 && _get_osfhandle(fd) >= 0;
}

// Yields nullopt when the value is missing, is not a DWORD or cannot be read; HostLogic decides
// what that means.
std::optional<std::uint32_t> appsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value,
                     &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return std::uint32_t(value);
}

void applyTitleBarTheme(HWND hwnd)
{
    // An empty decision leaves the DWM attribute untouched, so the system default title bar stays.
    const auto dark = HostLogic::useDarkTitleBar(appsUseLightTheme());
    if (!dark)
        return;
    BOOL enabled = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(hwnd, kUseImmersiveDarkMode, &enabled, sizeof(enabled));
}

// Reacts to a colorization change, or to a WM_SETTINGCHANGE whose lParam names
// "ImmersiveColorSet". lParam is null for some setting changes, so it is checked before lstrcmpW.
// Every message, handled or not, still goes on to DefSubclassProc.
LRESULT CALLBACK themeSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    const bool themeChanged = message == WM_DWMCOLORIZATIONCOLORCHANGED
        || (message == WM_SETTINGCHANGE && lParam
            && lstrcmpW(reinterpret_cast<LPCWSTR>(lParam), L"ImmersiveColorSet") == 0);
    if (themeChanged)
        applyTitleBarTheme(hwnd);
    // WM_NCDESTROY is the window's last message, so the subclass is removed here and never
    // outlives its window.
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(hwnd, themeSubclass, kThemeSubclassId);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Shcore's per-monitor DPI exists from Windows 8.1 on; older systems have one DPI for all.
UINT dpiOfMonitor(HMONITOR monitor)
{
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // GetDpiForMonitor is looked up at run time so the program still runs where Shcore lacks it.
    // The library is freed before returning, and only the horizontal DPI is used.
    if (HMODULE shcore = LoadLibraryW(L"Shcore.dll")) {
        auto getDpi = reinterpret_cast<GetDpiForMonitorFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT x = 0, y = 0;
        const bool ok = getDpi && SUCCEEDED(getDpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y));
        FreeLibrary(shcore);
        if (ok)
            return x;
    }
    // Fallback: the single system DPI from the screen DC, or 96 when the device reports nothing
    // positive.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? UINT(dpi) : 96;
}

} // namespace

namespace HostWindows {

void attachConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!hasUsableStdout())
            reopenOnConsole();
        return;
    }
    // With no parent console, a new console is created only under a debugger; a normal launch
    // stays without console output.
    if (IsDebuggerPresent() && AllocConsole())
        reopenOnConsole();
}

bool initializeCom()
{
    // Any failing HRESULT gives false, including a thread already initialised with another
    // concurrency model; S_FALSE counts as success.
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void uninitializeCom()
{
    CoUninitialize();
}

std::vector<std::string> entryArguments()
{
    int count = 0;
    // The array comes from the system and must be released with LocalFree, so its strings are
    // copied out first. A null result gives an empty list.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return {};
    std::vector<std::u16string> commandLine;
    for (int i = 0; i < count; ++i)
        commandLine.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    LocalFree(argv);
    // All count entries, including the program path, are passed on; HostLogic::entryArguments does
    // the selection and the UTF-8 conversion.
    return HostLogic::entryArguments(commandLine);
}

void placeFirstWindow(void* handle)
{
    HWND hwnd = static_cast<HWND>(handle);
    const HostLogic::WindowRect logical = HostLogic::kFirstWindowLogical;
    // The monitor is picked by the logical origin, falling back to the nearest one when that point
    // lies on none. That monitor's DPI then scales the logical rectangle to pixels.
    HMONITOR monitor = MonitorFromPoint(POINT{logical.x, logical.y}, MONITOR_DEFAULTTONEAREST);
    const HostLogic::WindowRect r = HostLogic::scaleWindowRect(logical, dpiOfMonitor(monitor));
    // Only position and size change: the Z order and the active window stay as they are.
    SetWindowPos(hwnd, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void followTitleBarTheme(void* handle)
{
    HWND hwnd = static_cast<HWND>(handle);
    applyTitleBarTheme(hwnd);
    // The theme is applied once here because the subclass only reacts to later change messages.
    SetWindowSubclass(hwnd, themeSubclass, kThemeSubclassId, 0);
}

} // namespace HostWindows
