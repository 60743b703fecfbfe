#include "ui/kit/fonts.h"

#include "assets/asset_paths.h"
#include "core/log/file_logger.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

namespace {
QStringList loadedFamilies;
bool attempted = false;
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
        const int id = QFontDatabase::addApplicationFont(file);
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
