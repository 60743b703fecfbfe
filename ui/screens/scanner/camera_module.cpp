// The camera module itself (built as a shared module, loaded on demand): the one place that
// uses Qt Multimedia.
#include "ui/screens/scanner/camera_feed.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

namespace {

// Wraps one QCamera, its capture session and a QVideoWidget preview. The preview is a child of the
// given parent; the camera and session are deleted later by stop().
class MultimediaCameraFeed final : public CameraFeed {
public:
    MultimediaCameraFeed(const QCameraDevice& device, QWidget* parent, CameraFeed::Callbacks callbacks)
        : m_preview(new QVideoWidget(parent))
        , m_session(new QMediaCaptureSession)
        , m_camera(new QCamera(device))
    {
        // The camera is the connection's context, so this lambda goes away with the camera. The
        // callbacks are copied into the lambdas, so the Callbacks argument need not outlive the
        // constructor.
        QObject::connect(m_camera, &QCamera::errorOccurred, m_camera,
                         [error = callbacks.error](QCamera::Error, const QString& text) {
                             if (error)
                                 error(text);
                         });
        m_session->setCamera(m_camera);
        m_session->setVideoOutput(m_preview.data());
        // Frames come from the preview's own sink, so the decoder sees what the user sees. The
        // conversion to QImage is wrapped in a function so that it only runs when the decoder
        // accepts the frame, on its worker.
        QObject::connect(m_preview->videoSink(), &QVideoSink::videoFrameChanged, m_camera,
                         [frame = callbacks.frame](const QVideoFrame& video) {
                             if (frame && video.isValid())
                                 frame([video] { return video.toImage(); });
                         });
    }
    // stop() can be called more than once: after the first call both pointers are null.
    ~MultimediaCameraFeed() override { stop(); }

    QWidget* preview() const override { return m_preview; }
    void start() override
    {
        if (m_camera)
            m_camera->start();
    }
    void stop() override
    {
        if (m_camera) {
            m_camera->stop();
            // Cuts every connection from the camera, so no error or frame reaches the callbacks
            // after stopping.
            m_camera->disconnect();
            if (m_preview && m_preview->videoSink())
                QObject::disconnect(m_preview->videoSink(), nullptr, m_camera, nullptr);
            // deleteLater, because stop may be running inside the camera's own errorOccurred
            // signal.
            std::exchange(m_camera, nullptr)->deleteLater();
        }
        if (m_session)
            std::exchange(m_session, nullptr)->deleteLater();
    }

private:
    QPointer<QVideoWidget> m_preview;
    QMediaCaptureSession* m_session;
    QCamera* m_camera;
};

} // namespace

// The plainly named factory that the loader resolves by name. It moves the callbacks out of the
// struct `callbacks` points to.
extern "C" Q_DECL_EXPORT CameraFeed* tandrelOpenCameraFeed(QWidget* parent, CameraFeed::Callbacks* callbacks, QString* why)
{
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty()) {
        if (why)
            *why = QStringLiteral("no camera");
        return nullptr;
    }
    const QCameraDevice preferred = QMediaDevices::defaultVideoInput();
    // Uses the system default camera, falling back to the first listed one when there is no
    // default.
    return new MultimediaCameraFeed(preferred.isNull() ? cameras.first() : preferred, parent, std::move(*callbacks));
}
