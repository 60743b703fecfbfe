/*
 * Builds the scanner screen: an app bar, a stacked body holding a no-camera page and, once opened,
 * the camera preview, and a bottom bar with a message line and the Open and Paste buttons. Camera
 * frames and user-chosen pictures both go to one QrFrameDecoder, whose decoded signal comes back
 * to onDecoded. The first text Admission accepts sets m_done, stops the camera, calls the callback
 * and closes the route. m_done is checked at each entry point, so nothing is read or reported
 * after that. The camera is opened on the first event-loop turn after construction and released by
 * stopCamera: on a camera error, on success and in the destructor.
 */
#include "ui/screens/scanner/qr_code_scanner.h"

#include "core/log/file_logger.h"
#include "core/membership/admission.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/custom_image_view.h"
#include "ui/kit/elements.h"
#include "ui/kit/screen_frame.h"
#include "ui/screens/scanner/qr_frame_decoder.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Image data in the mime data wins. Otherwise it takes the first local-file URL that loads as a
// picture. Remote URLs are skipped, and null data or no usable entry gives a null image.
QImage imageFrom(const QMimeData* data)
{
    if (!data)
        return {};
    if (data->hasImage())
        return qvariant_cast<QImage>(data->imageData());
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            QImage image(url.toLocalFile());
            if (!image.isNull())
                return image;
        }
    }
    return {};
}

} // namespace

QRCodeScanner::QRCodeScanner(Callback onScanned, bool useCamera, QWidget* parent)
    : QWidget(parent)
    , m_onScanned(std::move(onScanned))
    , m_decoder(new QrFrameDecoder(this))
{
    setObjectName("qrCodeScanner");
    // Drops and strong focus let pictures be dropped on the screen and let Ctrl+V and Escape reach
    // keyPressEvent.
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    markScreenFrame(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Elements::getStandardCentralizedAppBar(QStringLiteral("QRCode Scanner"), {},
                                                             Elements::backButtonWithIcon(this, true)));

    auto* body = new QWidget(this);
    // m_body becomes the parent of the camera preview, passed to CameraModule::open in
    // startCamera.
    m_body = body;
    m_views = new QStackedLayout(body);

    // The no-camera page is the stack's first page and is current until a preview is added.
    // showNoCamera replaces its headline text.
    m_noCameraView = new QWidget(body);
    m_noCameraView->setObjectName("noCameraView");
    auto* noCamera = new QVBoxLayout(m_noCameraView);
    noCamera->setContentsMargins(32, 24, 32, 24);
    noCamera->addStretch(1);
    CustomImageConfig iconConfig;
    iconConfig.svgPath = "assets/icons/qr_scan.svg";
    iconConfig.width = 72;
    iconConfig.height = 72;
    iconConfig.color = ColorConstant::deepOrange300;
    noCamera->addWidget(new CustomImageView(iconConfig, m_noCameraView), 0, Qt::AlignHCenter);
    noCamera->addSpacing(20);
    m_noCameraText = makeText(noCameraMessage, TextStyle{ColorConstant::gray200, 18, 600}, m_noCameraView,
                              Qt::AlignCenter, true);
    m_noCameraText->setObjectName("noCameraText");
    noCamera->addWidget(m_noCameraText);
    noCamera->addSpacing(10);
    noCamera->addWidget(makeText(QStringLiteral("Open a picture or screenshot of the code shown on the other device, "
                                                "paste one (Ctrl+V) or drop it here. You can also close this screen "
                                                "and type the code."),
                                 TextStyle{ColorConstant::gray20099, 14, 400}, m_noCameraView, Qt::AlignCenter, true));
    noCamera->addStretch(1);
    m_views->addWidget(m_noCameraView);
    column->addWidget(body, 1);

    auto* bottom = new QWidget(this);
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(16, 12, 16, 20);
    bottomColumn->setSpacing(10);
    // Starts hidden. setMessage shows it for non-empty text, and message() reports an empty string
    // while it is hidden.
    m_message = makeText(QString(), TextStyle{ColorConstant::deepOrange300, 14, 500}, bottom, Qt::AlignCenter, true);
    m_message->setObjectName("scannerMessage");
    m_message->hide();
    bottomColumn->addWidget(m_message);
    auto* openButton = Elements::tandrelButton(QStringLiteral("Open Image"), this, true, false, [this] { openImageFile(); });
    openButton->setObjectName("openImageButton");
    auto* pasteButton = Elements::tandrelButton(QStringLiteral("Paste Image"), this, true, false, [this] { pasteImage(); });
    pasteButton->setObjectName("pasteImageButton");
    bottomColumn->addWidget(openButton, 0, Qt::AlignHCenter);
    bottomColumn->addWidget(pasteButton, 0, Qt::AlignHCenter);
    column->addWidget(bottom);

    connect(m_decoder, &QrFrameDecoder::decoded, this, &QRCodeScanner::onDecoded);

    // The zero timer lets the constructor return, and the screen be pushed, before the module is
    // loaded and the camera opened. The timer is tied to this, so it does not fire after the
    // scanner is destroyed.
    if (useCamera)
        QTimer::singleShot(0, this, &QRCodeScanner::startCamera);
    else
        showNoCamera(noCameraMessage);
}

QRCodeScanner::~QRCodeScanner()
{
    stopCamera();
}

QRCodeScanner* QRCodeScanner::open(QWidget* context, Callback onScanned)
{
    // The root navigator of the context comes first, then the global navigator key. With neither,
    // no scanner is created and null is returned.
    Navigator* root = context ? Navigator::of(context, true) : nullptr;
    if (!root)
        root = navigatorKey.currentState();
    if (!root)
        return nullptr;
    auto* scanner = new QRCodeScanner(std::move(onScanned));
    root->push(scanner, {routeName, {}});
    return scanner;
}

void QRCodeScanner::startCamera()
{
    // Never opens a camera after a code was accepted, or a second camera while one is open.
    if (m_done || m_camera)
        return;
    // The callbacks capture a QPointer because the feed may call them after the scanner is gone.
    // Frames are also ignored once a code was accepted.
    QPointer<QRCodeScanner> self(this);
    CameraFeed::Callbacks callbacks;
    callbacks.frame = [self](std::function<QImage()> image) {
        if (self && !self->m_done)
            self->m_decoder->offerFrame(std::move(image));
    };
    callbacks.error = [self](const QString& text) {
        Utils::log("Camera error: " + text);
        if (!self)
            return;
        // This runs inside the camera's own error signal; CameraFeed::stop defers deleting the
        // camera for exactly that case.
        self->stopCamera();
        self->showNoCamera(QStringLiteral("The camera could not be started."));
    };
    QString why;
    m_camera = CameraModule::open(m_body, std::move(callbacks), &why);
    // Set whether or not the camera opened, so cameraChecked() reports that the search has
    // finished.
    m_cameraChecked = true;
    if (!m_camera) {
        Utils::log("No camera for the scanner: " + why);
        showNoCamera(noCameraMessage);
        return;
    }
    QWidget* preview = m_camera->preview();
    preview->setObjectName("cameraPreview");
    // The preview is added to the stack and made current. The no-camera page stays available for
    // showNoCamera after a later error.
    m_views->addWidget(preview);
    m_views->setCurrentWidget(preview);
    m_camera->start();
}

void QRCodeScanner::stopCamera()
{
    if (m_camera) {
        m_camera->stop();
        // Destroying the feed runs its destructor, which calls stop() again; that second call
        // finds nothing left to release.
        m_camera.reset();
    }
}

void QRCodeScanner::showNoCamera(const QString& why)
{
    m_noCameraText->setText(why);
    m_views->setCurrentWidget(m_noCameraView);
}

QString QRCodeScanner::message() const
{
    return m_message->isHidden() ? QString() : m_message->text();
}

void QRCodeScanner::setMessage(const QString& text)
{
    m_message->setText(text);
    // Empty text hides the line, so message() reads empty again.
    m_message->setVisible(!text.isEmpty());
}

bool QRCodeScanner::offerFrame(const QImage& frame)
{
    // Goes through offerImage, so it is throttled like a camera frame. It returns false when
    // already done or when the decoder drops it.
    return !m_done && m_decoder->offerImage(frame);
}

void QRCodeScanner::readPicture(const QImage& picture)
{
    if (m_done)
        return;
    // A null picture gets the no-code message straight away and never reaches the decoder.
    if (picture.isNull()) {
        setMessage(noCodeMessage);
        return;
    }
    // readImage never drops a picture; it is queued when a read is running.
    m_decoder->readImage(picture);
}

void QRCodeScanner::openImageFile()
{
    QStringList filters;
    // The dialog filter lists every format Qt can read, e.g. "*.png *.jpg".
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        filters << "*." + QString::fromLatin1(format);
    // The modal dialog runs a nested event loop, during which the scanner may be closed and
    // deleted; the QPointer detects that.
    QPointer<QRCodeScanner> self(this);
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open a picture of the code"), QString(),
                                                      QStringLiteral("Pictures (%1)").arg(filters.join(' ')));
    if (!self || path.isEmpty())
        return;
    QImage image(path);
    if (image.isNull()) {
        setMessage(QStringLiteral("This file is not a picture."));
        return;
    }
    readPicture(image);
}

bool QRCodeScanner::pasteImage()
{
    const QImage image = imageFrom(QGuiApplication::clipboard()->mimeData());
    if (image.isNull()) {
        setMessage(QStringLiteral("The clipboard holds no picture."));
        return false;
    }
    readPicture(image);
    return true;
}

// `chosen` is true when the texts come from a picture the user chose, not from a camera frame.
void QRCodeScanner::onDecoded(const QStringList& texts, bool chosen)
{
    if (m_done)
        return;
    for (const QString& text : texts) {
        // The first accepted text wins and the others are skipped. For example, a picture holding
        // a web address and then a Tandrel code yields the second one.
        if (!Admission::isTandrelText(text))
            continue;
        m_done = true;
        stopCamera();
        // The callback and a QPointer are copied first because the callback may close or delete
        // the scanner.
        const Callback callback = m_onScanned;
        QPointer<QRCodeScanner> self(this);
        if (callback)
            callback(text);
        if (self)
            Navigator::closeRouteOf(self);
        return;
    }
    // Texts found but none accepted give the refused message. No texts from a chosen picture give
    // the no-code message. No texts from a camera frame leave the message unchanged, since most
    // frames hold no code.
    if (!texts.isEmpty())
        setMessage(refusedMessage);
    else if (chosen)
        setMessage(noCodeMessage);
}

void QRCodeScanner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Taking focus when shown lets Ctrl+V and Escape work without a click first.
    setFocus(Qt::OtherFocusReason);
}

void QRCodeScanner::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        pasteImage();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        Navigator::closeRouteOf(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

void QRCodeScanner::dragEnterEvent(QDragEnterEvent* event)
{
    // Any image or URL drag is accepted here. Whether a URL is really a picture is decided on
    // drop.
    if (event->mimeData()->hasImage() || event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void QRCodeScanner::dropEvent(QDropEvent* event)
{
    const QImage image = imageFrom(event->mimeData());
    // The drop is accepted even when it holds no picture, so the drag ends and the message
    // explains why.
    event->acceptProposedAction();
    if (image.isNull()) {
        setMessage(QStringLiteral("This file is not a picture."));
        return;
    }
    readPicture(image);
}

void QRCodeScanner::paintEvent(QPaintEvent*)
{
    // A plain QWidget does not paint its own background, so the screen fills it here.
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
}
