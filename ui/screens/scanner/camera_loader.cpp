#include "ui/screens/scanner/camera_feed.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace CameraModule {

namespace {

// Next to the program once installed; where the build put it for tests and development runs.
CameraModule::OpenFunction resolve(QString* why)
{
    static CameraModule::OpenFunction function = nullptr;
    static QString error;
    static bool tried = false;
    if (!tried) {
        tried = true;
        QStringList errors;
        for (const QString& folder : {QCoreApplication::applicationDirPath(), QStringLiteral(TANDREL_CAMERA_MODULE_DIR)}) {
            // Loaded for good: its widgets live as long as the scanners that show them.
            QLibrary library(QDir(folder).filePath(QStringLiteral("tandrel_camera")));
            function = reinterpret_cast<CameraModule::OpenFunction>(library.resolve(CameraModule::openSymbol));
            if (function)
                break;
            errors << library.errorString();
        }
        if (!function)
            error = errors.join(QStringLiteral("; "));
    }
    if (!function && why)
        *why = error;
    return function;
}

} // namespace

std::unique_ptr<CameraFeed> open(QWidget* parent, CameraFeed::Callbacks callbacks, QString* why)
{
    const OpenFunction function = resolve(why);
    if (!function)
        return nullptr;
    return std::unique_ptr<CameraFeed>(function(parent, &callbacks, why));
}

} // namespace CameraModule
