#pragma once

#include <QString>
#include <qcorotask.h>

// The application data folder, set once at start-up and never cleared.
extern QString appDataFolderPath;

namespace Utils {

constexpr auto kAppDataFormatError = "Unexpected path format, 'AppData' not found in the path";

// The Windows rule: keep the path up to and including "AppData", then "Local" and "Tandrel".
// Throws TandrelError with kAppDataFormatError when the path holds no "AppData".
QString appDataFolderFromSupportPath(const QString& supportPath);
// The application data folder, created if missing: the rule above on Windows;
// on Linux "Tandrel" in the user's XDG data folder.
QString getAppDataFolderPath();
// "{base}/tmp", created with missing parents.
QString getAppDataTmpFolder(const QString& base);
// Empties a folder (files and sub-folders; links are left alone); the folder stays.
QCoro::Task<> deleteAllFiles(QString folder);
// Copies, overwriting; false when the source does not exist or the copy failed.
QCoro::Task<bool> copyFile(QString source, QString destination);
// Every character outside a-z, A-Z, 0-9, ".", "_" and "-" becomes "_".
QString replaceSpecialCharacters(const QString& name);

} // namespace Utils
