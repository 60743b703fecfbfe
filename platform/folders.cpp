/*
 * Thin wrappers that ask QStandardPaths and QCoreApplication for per-user and program folders. The
 * QStandardPaths ones return an empty string when a location cannot be determined.
 */
#include "platform/folders.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace Platform {

QString applicationSupportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString userDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString downloadsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString executableFolder()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace Platform
