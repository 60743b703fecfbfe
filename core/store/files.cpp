/*
 * Finds and creates the application data folder and does file chores for the rest of the program.
 * Emptying a folder and copying a file run their blocking file calls on the shared worker pool
 * through QtConcurrent, and callers await them. Name sanitising maps each character to a file-safe
 * one.
 */
#include "core/store/files.h"

#include "core/common/error.h"
#include "core/common/work_pool.h"
#include "core/log/file_logger.h"
#include "platform/folders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

QString appDataFolderPath;

namespace Utils {

QString appDataFolderFromSupportPath(const QString& supportPath)
{
    const qsizetype at = supportPath.indexOf("AppData");
    if (at < 0)
        throw TandrelError(kAppDataFormatError);
    const QString base = supportPath.left(at + qsizetype(qstrlen("AppData")));
    // The separator follows the input, so a forward-slash path stays forward-slash.
    const QChar sep = base.contains('\\') ? QChar('\\') : QChar('/');
    return base + sep + "Local" + sep + "Tandrel";
}

QString getAppDataFolderPath()
{
#ifdef Q_OS_WIN
    const QString folder = QDir::toNativeSeparators(appDataFolderFromSupportPath(Platform::applicationSupportFolder()));
#else
    const QString folder = QDir(Platform::userDataFolder()).filePath("Tandrel");
#endif
    QDir().mkpath(folder);
    return folder;
}

QString getAppDataTmpFolder(const QString& base)
{
    const QString folder = QDir(base).filePath("tmp");
    QDir().mkpath(folder);
    return folder;
}

QCoro::Task<> deleteAllFiles(QString folder)
{
    co_await QtConcurrent::run(WorkPool::shared(), [folder] {
        QDir dir(folder);
        if (!dir.exists())
            return;
        // Hidden and system entries are listed so they are emptied too; "." and ".." are excluded
        // so the folder and its parent are never touched.
        const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& entry : entries) {
            const QString path = entry.absoluteFilePath();
            bool ok;
            // Tested before isDir, so a link to a folder is never followed into its target.
            if (entry.isSymLink())
                continue;
            if (entry.isDir())
                ok = QDir(path).removeRecursively();
            else
                ok = QFile::remove(path);
            if (!ok)
                log(QString("Failed to delete %1: %2").arg(path, "cannot remove"));
        }
    });
}

QCoro::Task<bool> copyFile(QString source, QString destination)
{
    co_return co_await QtConcurrent::run(WorkPool::shared(), [source, destination] {
        if (!QFileInfo::exists(source))
            return false;
        // Removed first because QFile::copy does not overwrite an existing file.
        if (QFileInfo::exists(destination))
            QFile::remove(destination);
        return QFile::copy(source, destination);
    });
}

QString replaceSpecialCharacters(const QString& name)
{
    QString out;
    out.reserve(name.size());
    // Iterates code points, so a character outside the BMP (two UTF-16 units) becomes a single
    // "_". The kept characters are ASCII, so the char16_t cast is exact.
    for (char32_t u : name.toUcs4()) {
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        out += keep ? QChar(char16_t(u)) : QChar('_');
    }
    return out;
}

} // namespace Utils
