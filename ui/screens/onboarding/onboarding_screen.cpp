/*
 * Shows the first screen: a spinner until the controller reports that its start-up check has
 * loaded, then the logo and greeting over a full-screen picture, with a bottom panel that holds
 * the join button. The panel's area of the picture is blurred. The controller's signals drive the
 * screen: changed swaps in the loaded view, removedMessageRequested opens a dialog, and
 * containerScreenRequested replaces the whole route stack with the shell. The join button pushes
 * the pairing screen unless that route still exists, and pushes the name entry above it when no
 * name is stored. When pairing reports a join, the pairing route is removed and, after a delay,
 * the shell opens with a snack bar.
 */
#include "ui/screens/onboarding/onboarding_screen.h"

#include "assets/asset_paths.h"
#include "core/common/timer_source.h"
#include "core/state/names.h"
#include "ui/app/app_routes.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/custom_image_view.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/elements.h"
#include "ui/kit/progress_indicator.h"
#include "ui/screens/onboarding/create_tandrel_started_screen.h"
#include "ui/screens/pairing/add_tandrel_qr_code_screen.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The part of `image` that covers `size` when scaled to fill it (centred, cropped).
QRectF coverSource(const QImage& image, const QSizeF& size)
{
    // A null image or an empty size gives an empty source rect; this also keeps a zero-width or
    // zero-height image out of the divisions below.
    if (image.isNull() || size.isEmpty())
        return {};
    // The larger of the two ratios makes the image fill both dimensions and crops the other.
    // Example: a 1000×500 image for a 400×400 area gives scale max(0.4, 0.8) = 0.8, so the shown
    // source is 500×500 at offset (250, 0).
    const double scale = std::max(size.width() / image.width(), size.height() / image.height());
    const QSizeF shown(size.width() / scale, size.height() / scale);
    return QRectF(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
}

} // namespace

OnboardingScreen::OnboardingScreen(bool wasRemoved, QWidget* parent)
    : QWidget(parent)
    , m_controller(new OnboardingController(wasRemoved, this))
{
    setObjectName("onboardingScreen");
    // The stack starts with only the loading view; redraw adds the loaded view once the check has
    // finished.
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_loading = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 4, m_loading);
    spinner->setObjectName("onboardingProgress");
    spinner->setFixedSize(36, 36);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_loading);

    // changed may fire more than once, and redraw builds the loaded view only on the first change
    // that finds the controller loaded.
    connect(m_controller, &OnboardingController::changed, this, &OnboardingScreen::redraw);
    connect(m_controller, &OnboardingController::removedMessageRequested, this, &OnboardingScreen::showRemovedMessage);
    connect(m_controller, &OnboardingController::containerScreenRequested, this, &OnboardingScreen::openContainerScreen);

    // Once the screen is built, whether or not the window is shown: the application starts
    // in the tray, and the tunnel must not wait for the window.
    QTimer::singleShot(0, m_controller, [controller = m_controller] { controller->_checkExistent(); });
}

void OnboardingScreen::redraw()
{
    // m_loaded stays set after the first build, so later changed signals never add a second loaded
    // view to the stack.
    if (m_controller->isLoaded() && !m_loaded) {
        m_loaded = buildLoadedView();
        m_stack->addWidget(m_loaded);
        m_stack->setCurrentWidget(m_loaded);
    }
    // Repaints in every case, because paintEvent draws the picture only once the controller is
    // loaded.
    update();
}

QWidget* OnboardingScreen::buildLoadedView()
{
    auto* view = new QWidget(this);
    view->setObjectName("onboardingOptions");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Stretch factors of 2 above and 3 below put the logo and greeting in the upper part of the
    // space above the panel.
    column->addStretch(2);

    CustomImageConfig logo;
    logo.imagePath = QStringLiteral("assets/images/img_logo.png");
    logo.width = 105;
    logo.height = 105;
    auto* logoView = new CustomImageView(logo, view);
    logoView->setObjectName("onboardingLogo");
    column->addWidget(logoView, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    const TextStyle greeting{ColorConstant::gray200, 25, 300};
    auto* welcome = new QLabel(view);
    welcome->setObjectName("onboardingGreeting");
    welcome->setTextFormat(Qt::RichText);
    welcome->setAlignment(Qt::AlignCenter);
    welcome->setFont(greeting.font());
    welcome->setStyleSheet(QStringLiteral("color: %1;").arg(greeting.color.name()));
    // Both halves are upper-cased and HTML-escaped before going into the rich-text label, and
    // differ only in font weight.
    welcome->setText(QStringLiteral("<span style=\"font-weight:300\">%1</span><span style=\"font-weight:700\">%2</span>")
                         .arg(QStringLiteral("Welcome to ").toUpper().toHtmlEscaped(),
                              QStringLiteral("Tandrel").toUpper().toHtmlEscaped()));
    column->addWidget(welcome, 0, Qt::AlignHCenter);
    column->addStretch(3);

    // The bottom panel; its blurred backdrop is painted by the screen.
    auto* panel = new QWidget(view);
    panel->setObjectName("onboardingPanel");
    // This fixed height must match the strip that paintEvent blurs from the same kPanelHeight, so
    // the button sits on the blurred part.
    panel->setFixedHeight(kPanelHeight);
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(16, 40, 16, 40);
    panelColumn->addStretch(1);
    auto* join = Elements::tandrelButton(QStringLiteral("Add this device to my Tandrel"), this, true, true,
                                         [this] { _showQrCodeScreen(); });
    join->setObjectName("addThisDeviceButton");
    panelColumn->addWidget(join, 0, Qt::AlignHCenter);
    panelColumn->addStretch(1);
    column->addWidget(panel);
    return view;
}

// Both cached images depend on the widget size, so a resize clears them and the next paint
// rebuilds them.
void OnboardingScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_backdrop = QImage();
    m_blurredPicture = QImage();
}

void OnboardingScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
    // Before loading, only the dark fill shows behind the spinner, and the picture is not decoded.
    if (!m_controller->isLoaded())
        return;
    // Decoded on first need, not while the application starts hidden in the tray.
    if (m_picture.isNull())
        m_picture = QImage(Assets::resolve(QStringLiteral("assets/images/img_homescreenimage.png")));
    // If the asset cannot be read, the screen stays plain dark, and decoding is tried again on
    // each paint because m_picture stays null.
    if (m_picture.isNull())
        return;
    if (m_backdrop.isNull()) {
        // Scaled once per size rather than on every paint.
        const qreal ratio = devicePixelRatioF();
        // The backdrop is allocated in device pixels and tagged with the ratio, so it draws at
        // logical size and stays sharp. Example: a 400×800 widget at ratio 2 gives an 800×1600
        // image.
        m_backdrop = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        m_backdrop.setDevicePixelRatio(ratio);
        QPainter bp(&m_backdrop);
        bp.setRenderHint(QPainter::SmoothPixmapTransform);
        bp.drawImage(QRectF(rect()), m_picture, coverSource(m_picture, size()));
    }
    p.drawImage(QPointF(0, 0), m_backdrop);

    // The panel is the bottom kPanelHeight logical pixels across the full width; the isEmpty check
    // skips the blur for a zero-width widget.
    const QRect panel(0, height() - kPanelHeight, width(), kPanelHeight);
    if (m_blurredPicture.isNull() && !panel.isEmpty()) {
        // A cheap blur: the backdrop shrunk to an eighth and drawn back up smoothly, twice.
        const qreal ratio = m_backdrop.devicePixelRatio();
        // The backdrop's pixels are at device scale, so the panel rect is scaled by the ratio
        // before copying.
        const QRect devicePanel(panel.topLeft() * ratio, panel.size() * ratio);
        QImage region = m_backdrop.copy(devicePanel);
        // Each pass shrinks to an eighth and scales back up, for example from 800×634 to 100×79
        // and back. The second pass smooths out the first pass's blockiness. max(1, …) keeps a
        // tiny region from scaling to zero size.
        for (int pass = 0; pass < 2; ++pass)
            region = region.scaled(std::max(1, region.width() / 8), std::max(1, region.height() / 8), Qt::IgnoreAspectRatio,
                                   Qt::SmoothTransformation)
                         .scaled(devicePanel.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        region.setDevicePixelRatio(ratio);
        m_blurredPicture = region;
    }
    p.drawImage(panel.topLeft(), m_blurredPicture);
    // Draws a translucent dark tint (alpha 110 of 255) over the blur, then a one-pixel, faint
    // white line along the panel's top edge.
    p.fillRect(panel, QColor(0x1E, 0x19, 0x2C, 110));
    p.fillRect(QRect(panel.left(), panel.top(), panel.width(), 1), QColor(255, 255, 255, 28));
}

void OnboardingScreen::showRemovedMessage(const QString& message)
{
    // The removal dialog is white, 14-point, wrapped text on a rounded panel, shown at most 340
    // pixels wide.
    auto* panel = new RoundedPanel(DSColors::dialogBackground, 16);
    panel->setObjectName("removedDialog");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 24, 8);
    auto* text = makeText(message, TextStyle{Qt::white, 14, 400}, panel, Qt::AlignLeft | Qt::AlignTop, true);
    text->setObjectName("removedMessage");
    column->addWidget(text);
    PopupOptions options;
    options.maxWidth = 340;
    Dialogs::showDialog(this, panel, options);
}

void OnboardingScreen::openContainerScreen()
{
    // Does nothing when no navigator is found for this widget.
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return;
    // The shell stands alone: nothing below it leads back to onboarding.
    nav->pushNamedAndRemoveUntil(AppRoutes::tandrelContainerScreen, [](const Route*) { return false; });
}

void OnboardingScreen::_showQrCodeScreen()
{
    Navigator* nav = Navigator::of(this, true);
    if (!nav)
        return;
    // m_pairingRoute is a QPointer, so it reads null once the pairing route is destroyed and a new
    // pairing screen can be pushed. While that route lives, another click pushes no duplicate.
    if (!m_pairingRoute) {
        // The join callback may run after this screen is gone; the guarded pointer makes it do
        // nothing then.
        QPointer<OnboardingScreen> self(this);
        auto* pairing = new AddTandrelQrCodeScreen([self] {
            if (self)
                self->onJoined();
        });
        m_pairingRoute = nav->push(pairing, {AddTandrelQrCodeScreen::routeName, {}});
    }
    // Runs on every click, even when the pairing route already exists.
    _checkUserName();
}

void OnboardingScreen::_checkUserName()
{
    // An empty stored name counts as no name.
    const std::optional<QString> name = Utils::getUserFullName();
    if (name && !name->isEmpty())
        return;
    if (Navigator* nav = Navigator::of(this, true))
        nav->push(new CreateTandrelStartedScreen, {CreateTandrelStartedScreen::routeName, {}});
}

void OnboardingScreen::onJoined()
{
    // Removes the route only if it still exists and still belongs to a navigator.
    if (m_pairingRoute && m_pairingRoute->navigator())
        m_pairingRoute->navigator()->removeRoute(m_pairingRoute);
    // Waits kShowInitialPageDelayMs (2000 ms) after the pairing screen closes before opening the
    // shell.
    TimerSource::current().singleShot(kShowInitialPageDelayMs, this, [this] { _showInitialPage(); });
}

void OnboardingScreen::_showInitialPage()
{
    openContainerScreen();
    // The shell is opened first, then the snack bar shows joinedMessage.
    Elements::showSnackBar(nullptr, joinedMessage);
}
