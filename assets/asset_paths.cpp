/*
 * Finds where an asset is read from. The embedded resource copy wins over the file next to the
 * executable. It also lists the embedded fonts, sorted by path.
 */
#include "assets/asset_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace Assets {

QString resolve(const QString& assetPath)
{
    if (assetPath.isEmpty())
        return {};
    // Paths that are already qualified are only checked, never prefixed; if the file is missing,
    // the result is an empty string.
    if (assetPath.startsWith(QLatin1String(":/")) || QFileInfo(assetPath).isAbsolute())
        return QFileInfo::exists(assetPath) ? assetPath : QString();
    const QString embedded = QStringLiteral(":/") + assetPath;
    if (QFileInfo::exists(embedded))
        return embedded;
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(assetPath);
    return QFileInfo::exists(beside) ? beside : QString();
}

QStringList fontFiles()
{
    QStringList files;
    QDirIterator it(QStringLiteral(":/assets/fonts"), {QStringLiteral("*.ttf")}, QDir::Files);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace Assets
