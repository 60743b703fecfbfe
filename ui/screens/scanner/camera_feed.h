#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

// The live camera of the QR code scanner. Qt Multimedia (and the sound and video libraries it
// pulls in) lives in a module of its own, loaded the first time a scanner opens its camera,
// so the program starts without it. The interface holds no Qt Multimedia type.
class CameraFeed {
public:
    struct Callbacks {
        // A frame; `image` converts it (call it on a worker, once the frame is wanted).
        std::function<void(std::function<QImage()> image)> frame;
        std::function<void(const QString& error)> error;
    };

    virtual ~CameraFeed() = default;
    // The live view, a child of the parent the feed was opened with.
    virtual QWidget* preview() const = 0;
    virtual void start() = 0;
    // Stops the camera and frees it from the event loop (it may be inside its own signal).
    virtual void stop() = 0;
};

namespace CameraModule {

// The feed of the first camera (the system's default when it has one) with its view under
// `parent`; null with `why` set when there is no camera or the module cannot be loaded.
std::unique_ptr<CameraFeed> open(QWidget* parent, CameraFeed::Callbacks callbacks, QString* why = nullptr);

// The factory the module exports.
using OpenFunction = CameraFeed* (*)(QWidget* parent, CameraFeed::Callbacks* callbacks, QString* why);
inline constexpr const char* openSymbol = "tandrelOpenCameraFeed";

} // namespace CameraModule
