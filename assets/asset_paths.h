#pragma once

#include <QString>
#include <QStringList>

namespace Assets {

// Where an asset named as the screens name it ("assets/images/img_gear.svg") is read from:
// the copy embedded in the program, else the "assets" folder next to the executable.
// Empty when neither exists.
QString resolve(const QString& assetPath);

// The embedded font files (".ttf") under assets/fonts.
QStringList fontFiles();

} // namespace Assets
