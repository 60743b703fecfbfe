#pragma once

// Files only the current user, the administrators and the local system account may open, in
// plain Win32 (no Qt) so that the cross-compile check keeps it building. Windows only.

#include <string>

namespace PrivateFileWindows {

// Writes `content` to `path` (UTF-16), replacing an earlier file. The new file is made
// under a temporary name with a protected access list and then moved over the old one, so
// no other account ever sees the content. Returns an empty text or what failed.
std::string write(const std::wstring& path, const std::string& content);

} // namespace PrivateFileWindows
