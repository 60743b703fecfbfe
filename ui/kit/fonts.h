#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

struct DSFonts {
    static inline const QString montserrat = QStringLiteral("Montserrat");
    static inline const QString robotoMono = QStringLiteral("Roboto Mono");

    // Registers the bundled font files with the application (once) and makes Montserrat
    // the default; returns the families that were registered. Needs a QGuiApplication.
    static QStringList load();
    static bool isLoaded(const QString& family);
};
