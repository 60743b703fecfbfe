/*
 * Builds and writes a per-user desktop entry and its icon under the generic data folder. entryText
 * assembles the text, escaping Name and Icon with plainValue and Exec with execArgument. ensure
 * creates both folders, saves the icon as a 256-pixel PNG and writes the entry through QSaveFile,
 * but only when no entry file exists yet.
 */
#include "platform/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace DesktopEntry {

namespace {
QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// Exec arguments are quoted when they hold anything special; inside quotes `"`, `` ` ``, `$`
// and `\` are escaped, and `%` is doubled everywhere (field codes).
QString execArgument(const QString& argument)
{
    QString escaped;
    // An empty argument is quoted so that it stays one argument; it becomes "".
    bool quote = argument.isEmpty();
    for (QChar c : argument) {
        if (c == '%') {
            escaped += "%%";
            continue;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            escaped += '\\';
        // For example, /opt/My App/tandrel holds a space and becomes "/opt/My App/tandrel". a$b
        // becomes "a\$b". 50% stays unquoted as 50%%.
        if (QString(" \t\n\"'\\><~|&;$*?#()`").contains(c))
            quote = true;
        escaped += c;
    }
    return quote ? '"' + escaped + '"' : escaped;
}

// Values of the other keys may hold anything but line breaks.
QString plainValue(QString value)
{
    // Backslashes are escaped first; otherwise the backslashes added for \n, \r and \t would be
    // doubled again.
    value.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r").replace('\t', "\\t");
    return value;
}
} // namespace

QString entryPath(const QString& applicationId)
{
    return QDir(dataHome()).filePath("applications/" + applicationId + ".desktop");
}

QString iconPath(const QString& applicationId)
{
    return QDir(dataHome()).filePath("icons/hicolor/256x256/apps/" + applicationId + ".png");
}

QString entryText(const QString& name, const QString& program, const QString& iconFile)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Icon=%3\n"
                          "Terminal=false\n"
                          "Categories=Network;\n")
        .arg(plainValue(name), execArgument(program).replace('\\', "\\\\"), plainValue(iconFile));
}

bool ensure(const QString& applicationId, const QString& name, const QString& program, const QIcon& icon,
            QString* error)
{
    const QString entry = entryPath(applicationId);
    // An existing entry returns at once, and its icon is not rewritten either.
    if (QFileInfo::exists(entry))
        return true;
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString iconFile = iconPath(applicationId);
    if (!QDir().mkpath(QFileInfo(iconFile).path()) || !QDir().mkpath(QFileInfo(entry).path()))
        return fail("Cannot create the folders of " + entry);
    // A null icon writes no PNG, but the Icon line still names iconFile.
    if (!icon.isNull() && !icon.pixmap(256, 256).save(iconFile, "PNG"))
        return fail("Cannot write " + iconFile);
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // half-written entry.
    QSaveFile file(entry);
    if (!file.open(QIODevice::WriteOnly))
        return fail("Cannot write " + entry + ": " + file.errorString());
    file.write(entryText(name, program, iconFile).toUtf8());
    if (!file.commit())
        return fail("Cannot write " + entry + ": " + file.errorString());
    return true;
}

} // namespace DesktopEntry
