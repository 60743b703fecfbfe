#pragma once

#include "ui/navigation/navigator.h"
#include "ui/screens/scanner/camera_feed.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedLayout;
class QrFrameDecoder;

// The camera scanner, "QRCode Scanner": the live view of the first camera, each frame read at a
// bounded rate on a worker. The first Tandrel code read stops the camera, closes the screen
// and goes to the callback, once; other codes (a web address, say) are refused with a
// message while scanning goes on. Without a camera it says so. It also reads a picture of a
// code from a file, from the clipboard (Ctrl+V) or dropped on it, as desktops often lack a
// camera. Closing it releases the camera.
class QRCodeScanner : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("/qr_code_scanner");
    static inline const QString refusedMessage = QStringLiteral("This code does not seem to belong to Tandrel.");
    static inline const QString noCodeMessage = QStringLiteral("No QR code was found in this picture.");
    static inline const QString noCameraMessage = QStringLiteral("No camera was found on this device.");

    using Callback = std::function<void(const QString& text)>;

    // `useCamera` false: never opens a camera (pictures only).
    explicit QRCodeScanner(Callback onScanned, bool useCamera = true, QWidget* parent = nullptr);
    ~QRCodeScanner() override;

    // Opens the scanner as a full screen over the root navigator of `context`.
    static QRCodeScanner* open(QWidget* context, Callback onScanned);

    bool hasCamera() const { return m_camera != nullptr; }
    // The camera was looked for (found or not).
    bool cameraChecked() const { return m_cameraChecked; }
    bool isDone() const { return m_done; }
    QString message() const;
    QrFrameDecoder* decoder() const { return m_decoder; }

    // A camera frame or picture, as the camera would deliver it (dropped when the decoder is busy).
    bool offerFrame(const QImage& frame);
    // A picture the user chose; always read.
    void readPicture(const QImage& picture);
    void openImageFile();
    // The clipboard's picture; false (with a message) when it holds none.
    bool pasteImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void startCamera();
    void stopCamera();
    void showNoCamera(const QString& why);
    void onDecoded(const QStringList& texts, bool chosen);
    void setMessage(const QString& text);

    Callback m_onScanned;
    bool m_done = false;
    QrFrameDecoder* m_decoder;
    std::unique_ptr<CameraFeed> m_camera;
    bool m_cameraChecked = false;
    QWidget* m_body = nullptr;
    QStackedLayout* m_views = nullptr;
    QWidget* m_noCameraView = nullptr;
    QLabel* m_noCameraText = nullptr;
    QLabel* m_message = nullptr;
};
