#include "ui/kit/fonts.h"

#include "assets/asset_paths.h"
#include "core/log/file_logger.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

namespace {
QStringList loadedFamilies;
bool attempted = false;

// The font files are mapped rather than read: only the pages of the glyphs drawn become
// resident, and they stay the file's (shared, and dropped first under memory pressure). The
// mapping lives as long as the process, as the font database keeps using the data.
int addFont(const QString& path)
{
    auto* file = new QFile(path);
    const qint64 size = file->open(QIODevice::ReadOnly) ? file->size() : 0;
    uchar* mapped = size > 0 ? file->map(0, size) : nullptr;
    if (!mapped) {
        delete file;
        return QFontDatabase::addApplicationFont(path);
    }
    const int id = QFontDatabase::addApplicationFontFromData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size)));
    if (id < 0)
        delete file;
    return id;
}
} // namespace

QStringList DSFonts::load()
{
    if (attempted)
        return loadedFamilies;
    attempted = true;
    QStringList files = Assets::fontFiles();
    if (files.isEmpty()) {
        const QString beside = Assets::resolve(QStringLiteral("assets/fonts"));
        if (!beside.isEmpty())
            for (const QString& name : QDir(beside).entryList({QStringLiteral("*.ttf")}, QDir::Files))
                files << QDir(beside).filePath(name);
    }
    for (const QString& file : files) {
        const int id = addFont(file);
        if (id < 0) {
            Utils::log("Failed to load the font " + file);
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!loadedFamilies.contains(family))
                loadedFamilies << family;
    }
    if (!loadedFamilies.contains(montserrat))
        Utils::log("The bundled fonts are missing (run scripts/setup.sh); texts use the system font");
    QFont base(montserrat);
    base.setPixelSize(14);
    QGuiApplication::setFont(base);
    return loadedFamilies;
}

bool DSFonts::isLoaded(const QString& family)
{
    return loadedFamilies.contains(family);
}
