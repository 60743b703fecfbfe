#pragma once

// Pure decisions of the desktop host, shared by the Windows code and the tests: no OS or Qt
// headers here, so the Windows cross-compile and the Linux tests both see the same code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HostLogic {

// UTF-16 to UTF-8; a text that is not valid UTF-16 (a lone surrogate) gives the empty text.
std::string utf16ToUtf8(std::u16string_view text);

// The program's command line as Windows split it, without the program path, each as UTF-8.
std::vector<std::string> entryArguments(const std::vector<std::u16string>& commandLine);

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// The first window's origin (10, 10) and size 1280 × 720 in logical pixels.
constexpr WindowRect kFirstWindowLogical{10, 10, 1280, 720};

// Origin and size times dpi / 96, truncated to whole pixels (96 dpi = 100 %).
WindowRect scaleWindowRect(const WindowRect& logical, unsigned dpi);

// The title bar is dark when "AppsUseLightTheme" is 0 and light otherwise; none (leave the
// title bar alone) when the value could not be read.
std::optional<bool> useDarkTitleBar(std::optional<std::uint32_t> appsUseLightTheme);

} // namespace HostLogic
