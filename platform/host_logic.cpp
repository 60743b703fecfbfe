/*
 * Holds the pure conversions used by the Windows host: a hand-written UTF-16 to UTF-8 encoder, the
 * argument list, DPI scaling of window rectangles and the title-bar theme choice.
 */
#include "platform/host_logic.h"

namespace HostLogic {

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    // Reserves one byte per UTF-16 unit as a lower bound; non-ASCII text grows beyond it.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
            // encoded below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return {};
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> entryArguments(const std::vector<std::u16string>& commandLine)
{
    std::vector<std::string> out;
    // Skips index 0, the program path. An argument with a lone surrogate becomes empty but keeps
    // its place.
    for (size_t i = 1; i < commandLine.size(); ++i)
        out.push_back(utf16ToUtf8(commandLine[i]));
    return out;
}

WindowRect scaleWindowRect(const WindowRect& logical, unsigned dpi)
{
    // At 144 dpi the scale is 1.5, so (10, 10, 1280, 720) becomes (15, 15, 1920, 1080); int()
    // truncates fractions.
    const double scale = double(dpi) / 96.0;
    return {int(logical.x * scale), int(logical.y * scale), int(logical.width * scale), int(logical.height * scale)};
}

std::optional<bool> useDarkTitleBar(std::optional<std::uint32_t> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

} // namespace HostLogic
