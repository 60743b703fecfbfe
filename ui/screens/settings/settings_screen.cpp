/*
 * Builds the settings screen: a top row with the network switch, role text and roles info button,
 * then SettingsItem entries separated by lines. A SettingsItem paints its own icon, title,
 * optional dot and spinner, and emits tapped when a left click is released inside it while it is
 * not waiting. The screen owns a SettingsController and connects each of its signals to a UI
 * reaction. redraw() pulls the role text and loading state back from the controller, and entries
 * are found again by title through item().
 */
#include "ui/screens/settings/settings_screen.h"

#include "assets/asset_paths.h"
#include "ui/app/app_routes.h"
#include "ui/app/route_arguments.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/elements.h"
#include "ui/kit/progress_indicator.h"
#include "ui/kit/screen_frame.h"
#include "ui/screens/switcher/tandrel_switch.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {
const QString kProfileAndDevices = QStringLiteral("Profile and devices");
const QString kTandrelYourEmail = QStringLiteral("Tandrel your email");
const QString kFullReset = QStringLiteral("Full Reset");
const QString kQuit = QStringLiteral("Quit Tandrel");
} // namespace

// ---- an entry ----

SettingsItem::SettingsItem(QString title, QString icon, bool dot, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_icon(std::move(icon))
    , m_dot(dot)
{
    setCursor(Qt::PointingHandCursor);
    // The entry is 56 pixels tall: a 24-pixel icon centred vertically at the left, and the title
    // starting at x 40.
    setFixedHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The spinner is hidden until setWaiting(true) and is positioned on each paint.
    auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 2, this);
    spinner->setFixedSize(18, 18);
    spinner->hide();
    m_spinner = spinner;
}

void SettingsItem::setWaiting(bool waiting)
{
    m_waiting = waiting;
    m_spinner->setVisible(waiting);
    update();
}

void SettingsItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Waiting dims the whole entry, icon and title alike, to 45% opacity.
    p.setOpacity(m_waiting ? 0.45 : 1.0);
    const QRectF icon(0, (height() - 24) / 2.0, 24, 24);
    const QString path = Assets::resolve(m_icon);
    if (m_icon.endsWith(QLatin1String(".svg"))) {
        // The SVG is rendered at device-pixel size, e.g. 48×48 for 24×24 at ratio 2. SourceIn then
        // fills only the painted pixels with the accent colour, tinting the icon while keeping its
        // shape. Setting the ratio afterwards makes it draw at 24 logical pixels.
        QImage image((icon.size() * devicePixelRatioF()).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            QSvgRenderer(path).render(&ip, QRectF(QPointF(), QSizeF(image.size())));
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(image.rect(), ColorConstant::deepOrange300);
        }
        image.setDevicePixelRatio(devicePixelRatioF());
        p.drawImage(icon.topLeft(), image);
    } else {
        // Other images are drawn untinted, scaled into the 24×24 rect.
        p.drawImage(icon, QImageReader(path).read());
    }
    const TextStyle style = AppStyle::txtMontserratRomanSemiBold14();
    p.setFont(style.font());
    p.setPen(style.color);
    const QFontMetrics metrics(style.font());
    // The title runs from x 40 to 40 pixels before the right edge, leaving room for the spinner.
    const QRect text(40, 0, width() - 80, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_title);
    if (m_dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFEF5228));
        // The dot sits 8 pixels past the end of the title text, centred vertically; for a height
        // of 56 its top is at 24.
        p.drawEllipse(QRectF(text.left() + metrics.horizontalAdvance(m_title) + 8, height() / 2.0 - 4, 8, 8));
    }
    // The spinner's right edge is 8 pixels from the entry's edge; at 18 pixels tall in 56, its top
    // is at 19.
    m_spinner->move(width() - 26, (height() - 18) / 2);
}

void SettingsItem::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must fall inside the entry, so dragging off cancels the tap. Taps are ignored
    // while waiting.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !m_waiting)
        emit tapped();
    QWidget::mouseReleaseEvent(event);
}

// ---- the screen ----

SettingsScreen::SettingsScreen(bool open, QWidget* parent)
    : QWidget(parent)
    , m_controller(new SettingsController(this))
{
    setObjectName("settingsScreen");
    markScreenFrame(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    m_switch = new TandrelSwitchWidget([this] { onTapJoinAnotherTandrel(); }, this);
    top->addWidget(m_switch);
    m_role = makeText(QString(), TextStyle{ColorConstant::gray200, 13, 500}, this);
    m_role->setObjectName("roleText");
    top->addWidget(m_role);
    auto* info = new IconButton(QStringLiteral("info"), ColorConstant::gray20099, this, 20);
    info->setObjectName("rolesInfoButton");
    connect(info, &QAbstractButton::clicked, this, [this] { Elements::showRolesDescriptionDialog(this); });
    top->addWidget(info);
    top->addStretch(1);
    column->addLayout(top);
    column->addSpacing(28);

    auto* heading = makeText(QStringLiteral("SETTINGS"), TextStyle{ColorConstant::gray20099, 13, 600}, this);
    heading->setObjectName("settingsHeading");
    column->addWidget(heading);
    column->addSpacing(4);

    const struct {
        QString title;
        QString icon;
        bool dot;
        // A member-function pointer. Null marks the reset entry, which is wired to a lambda below
        // because showResetDialog returns a value.
        void (SettingsScreen::*action)();
    } entries[] = {
        {kProfileAndDevices, QStringLiteral("assets/images/settings_profile_devices.png"), false,
         &SettingsScreen::openProfileAndDevices},
        {kTandrelYourEmail, QStringLiteral("assets/images/settings_tandrel_email.png"), true,
         &SettingsScreen::showUnderDevelopment},
        {kFullReset, QStringLiteral("assets/images/settings_license.png"), false, nullptr},
        {kQuit, QStringLiteral("assets/icons/logout.svg"), false, &SettingsScreen::quitApp},
    };
    for (const auto& entry : entries) {
        // A separator goes before every entry except the first.
        if (!m_items.isEmpty())
            column->addWidget(Elements::lineSeparator(this));
        auto* item = new SettingsItem(entry.title, entry.icon, entry.dot, this);
        // The object name is the title without spaces, e.g. "settingsItem_FullReset".
        item->setObjectName(QStringLiteral("settingsItem_") + QString(entry.title).remove(' '));
        if (entry.action)
            connect(item, &SettingsItem::tapped, this, entry.action);
        else
            connect(item, &SettingsItem::tapped, this, [this] { showResetDialog(); });
        column->addWidget(item);
        m_items.append(item);
    }
    column->addStretch(1);

    auto* c = m_controller;
    connect(c, &SettingsController::changed, this, &SettingsScreen::redraw);
    connect(c, &SettingsController::snackBarRequested, this,
            [this](const QString& message) { Elements::showSnackBar(this, message); });
    connect(c, &SettingsController::circularSnackBarRequested, this,
            [](const QString& message) { Elements::showCircularSnackBar(message); });
    connect(c, &SettingsController::switcherRequested, this, [this] {
        // Only offered while this screen is visible, since the join notification can arrive while
        // another screen shows.
        if (isVisible())
            TandrelSwitchDialog::shared().showSwitchTandrel(this, [this] { onTapJoinAnotherTandrel(); });
    });
    connect(c, &SettingsController::onboardingRequested, this, &SettingsScreen::openOnboarding);
    connect(c, &SettingsController::resetServerStepDone, this, [this] {
        // The dialog closes once the server step ends; the reset itself goes on to wipe and quit.
        if (m_resetDialog)
            m_resetDialog->dismiss(true);
    });
    // The first redraw fills the role line even when the controller is not opened.
    redraw();
    if (open)
        m_controller->open();
}

// Returns the first entry whose title matches exactly, or null when none does.
SettingsItem* SettingsScreen::item(const QString& title) const
{
    for (SettingsItem* i : m_items)
        if (i->title() == title)
            return i;
    return nullptr;
}

void SettingsScreen::redraw()
{
    m_role->setText(m_controller->roleText());
    m_switch->update();
    if (SettingsItem* profile = item(kProfileAndDevices))
        profile->setWaiting(!m_controller->userGroupModel() && m_controller->isLoadingGroup());
}

void SettingsScreen::openProfileAndDevices()
{
    const auto& group = m_controller->userGroupModel();
    if (!group) {
        // It could not be loaded: look once more (the entry waits meanwhile).
        m_controller->loadUserGroupModel();
        return;
    }
    AppRoutes::openShellScreen(this, AppRoutes::profileAndDevices, QVariant::fromValue(*group));
}

void SettingsScreen::showUnderDevelopment()
{
    Elements::showSnackBar(this, SettingsController::underDevelopment);
}

ConfirmDialog* SettingsScreen::showResetDialog()
{
    // While a reset runs, the existing dialog is returned instead of opening a second one.
    if (m_controller->isResetting())
        return m_resetDialog;
    // The confirm handler holds the controller through a QPointer, so it does nothing if the
    // controller is already gone.
    QPointer<SettingsController> controller(m_controller);
    ConfirmDialogConfig config;
    config.title = QStringLiteral("Reset App");
    config.message = QStringLiteral("Are you sure you want to reset the app?");
    config.confirmLabel = QStringLiteral("Reset");
    config.cancelLabel = QStringLiteral("Cancel");
    // The spinner stays while the server hears of it; nothing closes it by accident.
    config.showProgressAfterConfirm = true;
    config.barrierDismissible = false;
    // The returned task is dropped; the coroutine carries on to its end by itself.
    config.onConfirm = [controller](ConfirmDialog&) {
        if (controller)
            controller->reset();
    };
    m_resetDialog = ConfirmDialog::show(this, config);
    // The dialog may not have been created, so it is checked before naming it.
    if (m_resetDialog)
        m_resetDialog->setObjectName("resetDialog");
    return m_resetDialog;
}

void SettingsScreen::quitApp()
{
    m_controller->quit();
}

void SettingsScreen::onTapJoinAnotherTandrel()
{
    joinAnotherTandrel(this);
}

void SettingsScreen::openOnboarding()
{
    // Acts only while visible and with a container context. The predicate that always returns
    // false removes every route below onboarding.
    if (!isVisible() || !containerContext)
        return;
    if (Navigator* navigator = Navigator::of(containerContext))
        navigator->pushNamedAndRemoveUntil(AppRoutes::onboardingScreen, [](const Route*) { return false; });
}

void SettingsScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Fills the background, which a plain QWidget does not paint itself.
    p.fillRect(rect(), ColorConstant::gray900);
}
