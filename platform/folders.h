#pragma once

#include <QString>

namespace Platform {
// The per-user application-support folder the OS offers (on Windows below the roaming AppData).
QString applicationSupportFolder();
// The per-user data folder on Linux: $XDG_DATA_HOME or ~/.local/share.
QString userDataFolder();
QString documentsFolder();
QString downloadsFolder();
// Folder of the running executable.
QString executableFolder();
} // namespace Platform
