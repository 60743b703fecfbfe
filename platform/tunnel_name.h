#pragma once

// The one rule for tunnel names, shared by the application and the connector (no Qt here).

#include <cstddef>
#include <string_view>

namespace Platform {

// Linux interface names hold at most 15 characters; the Windows tunnel service takes 32.
#ifdef _WIN32
inline constexpr std::size_t kMaxTunnelNameLength = 32;
#else
inline constexpr std::size_t kMaxTunnelNameLength = 15;
#endif

// Every tunnel of the application is "tn" + something.
inline constexpr std::string_view kTunnelNamePrefix = "tn";

// 1 to kMaxTunnelNameLength characters of [A-Za-z0-9_=+.-], the set WireGuard's tools accept
// in interface and file names, and never "." or "..". Safe as a file base name and as an
// argument anywhere.
inline bool isValidTunnelName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxTunnelNameLength || name == "." || name == "..")
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '='
            || c == '+' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace Platform
