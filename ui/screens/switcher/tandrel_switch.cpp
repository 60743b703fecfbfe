/*
 * Draws the current network's avatar button and builds the switcher panel, the rename sheet and
 * the leave question that the button leads to. A tap on TandrelSwitchWidget goes to the
 * process-wide TandrelSwitchDialog. That dialog builds a fresh panel from AppState on every
 * opening and tracks it through m_isShowing and m_panel, so a second request while one is open
 * does nothing. Each panel action first closes the switcher, then opens the rename sheet or the
 * leave question, switches through Utils, or runs the caller's join action; a saved rename or a
 * finished switch emits finished, and the leave question emits it once its leave steps end.
 * Leaving ends with onboarding replacing every route of the root navigator.
 */
#include "ui/screens/switcher/tandrel_switch.h"

#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_switch.h"
#include "ui/app/app_routes.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/custom_image_view.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/elements.h"
#include "ui/kit/safe_tap_gesture_detector.h"
#include "ui/kit/screen_frame.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/screens/pairing/add_tandrel_qr_code_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const QColor kAvatar = QColor::fromRgba(0xFFEF5228);

// Utils::getInitials with a count of 1 gives one initial. The button, the switcher rows and
// initial() all share this, so they always agree.
QString initialOf(const Tandrel& network)
{
    return Utils::getInitials(network.displayName(), 1);
}

// An avatar of `radius` with the network's initial.
class AvatarView : public QWidget {
public:
    // The widget is the circle's bounding square: radius 16 gives 32 by 32. The record is kept in
    // the view, so a row shows the network as it was when the panel was built.
    AvatarView(Tandrel network, int radius, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_network(std::move(network))
    {
        setFixedSize(radius * 2, radius * 2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintTandrelAvatar(p, QRectF(rect()), m_network);
    }

private:
    Tandrel m_network;
};

// A row of the switcher: an avatar or icon, then a text; the whole row is the tap area.
QWidget* networkRow(QWidget* leading, const QString& text, std::function<void()> onTap, const QString& objectName)
{
    // The returned widget is the tap detector wrapping the row, not the row itself, so the object
    // name and cursor go on the detector and the caller adds the detector to its layout.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    layout->addWidget(leading);
    // Stretch 1 lets the text take all the width left after the leading widget.
    layout->addWidget(makeText(text, TextStyle{ColorConstant::gray200, 14, 500}, row), 1);
    auto* tap = new SafeTapGestureDetector(row, std::move(onTap));
    tap->setObjectName(objectName);
    tap->setCursor(Qt::PointingHandCursor);
    return tap;
}

// Builds an SVG view of side by side pixels, drawn in `color`.
QWidget* icon(const QString& svg, int side, const QColor& color)
{
    CustomImageConfig config;
    config.svgPath = svg;
    config.width = side;
    config.height = side;
    config.color = color;
    return new CustomImageView(config);
}

} // namespace

void paintTandrelAvatar(QPainter& p, const QRectF& circle, const Tandrel& network)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kAvatar);
    p.drawEllipse(circle);
    // The font size is 42% of the circle's height. The 48-pixel network button (kRadius 24) gives
    // 48 * 0.42 = 20.16 in TextStyle's units.
    QFont font = TextStyle{Qt::white, circle.height() * 0.42, 700}.font();
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(circle, Qt::AlignCenter, initialOf(network));
}

// ---- the network button ----

TandrelSwitchWidget::TandrelSwitchWidget(std::function<void()> joinAction, QWidget* parent)
    : QWidget(parent)
    , m_joinAction(std::move(joinAction))
{
    setObjectName("tandrelSwitchWidget");
    // kRadius 24 makes the button 48 by 48, the same box the avatar circle is drawn in.
    setFixedSize(kRadius * 2, kRadius * 2);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* area = new QWidget;
    // m_joinAction is read when the tap fires, and the shared switcher ignores the tap while one
    // is already open.
    auto* tap = new SafeTapGestureDetector(area, std::function<void()>([this] {
                                               TandrelSwitchDialog::shared().showSwitchTandrel(this, m_joinAction);
                                           }),
                                           300, this);
    tap->setObjectName("tandrelSwitchTap");
    layout->addWidget(tap);
}

// With no current network, a default-constructed Tandrel is used, so the result is whatever its
// display name gives.
QString TandrelSwitchWidget::initial() const
{
    const auto& current = AppState::userCurrentTandrel();
    return initialOf(current ? *current : Tandrel{});
}

// AppState is read on each paint, so the avatar shows a newly current network only once the widget
// repaints.
void TandrelSwitchWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const auto& current = AppState::userCurrentTandrel();
    paintTandrelAvatar(p, QRectF(rect()), current ? *current : Tandrel{});
}

// ---- the switcher ----

TandrelSwitchDialog& TandrelSwitchDialog::shared()
{
    // Created on first use, never deleted and without a QObject parent, so the reference returned
    // stays valid for the whole run.
    static TandrelSwitchDialog* dialog = new TandrelSwitchDialog; // lives as long as the process
    return *dialog;
}

// Only the flag is cleared here. m_panel is reset by the route's finished handler, which then
// matches this panel.
void TandrelSwitchDialog::close()
{
    m_isShowing = false;
    if (m_panel)
        Navigator::closeRouteOf(m_panel);
}

void TandrelSwitchDialog::showSwitchTandrel(QWidget* context, std::function<void()> joinAction)
{
    // Never two: a second request (a join while one is open, a double tap) leaves the open one.
    if (m_isShowing && m_panel)
        return;
    // With no current network, the header, avatar and name fall back to a default Tandrel.
    const auto& current = AppState::userCurrentTandrel();
    const Tandrel network = current ? *current : Tandrel{};

    auto* panel = new RoundedPanel(DSColors::dialogBackground, 16);
    panel->setObjectName("tandrelSwitchDialog");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 16, 12, 20);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->addWidget(makeText(QStringLiteral("You are currently in:"), TextStyle{ColorConstant::gray20099, 12, 500}, panel), 1);
    auto* closeTap = new SafeTapGestureDetector(icon("assets/icons/close.svg", 22, ColorConstant::gray200),
                                                std::function<void()>([this] { close(); }), 300, panel);
    closeTap->setObjectName("switcherClose");
    closeTap->setFixedSize(36, 36);
    header->addWidget(closeTap);
    column->addLayout(header);

    auto* currentRow = new QHBoxLayout;
    currentRow->setSpacing(12);
    currentRow->addWidget(new AvatarView(network, 16, panel));
    auto* currentName = makeText(network.displayName(), TextStyle{Qt::white, 16, 600}, panel);
    currentName->setObjectName("currentTandrelName");
    currentRow->addWidget(currentName, 1);
    column->addLayout(currentRow);
    column->addSpacing(6);

    // The edit and leave callbacks run after the switcher has closed, and context may be gone by
    // then. The guard skips the rename sheet in that case and hands the leave question a null
    // context.
    QPointer<QWidget> contextGuard(context);
    auto* edit = Elements::tandrelButton(QStringLiteral("Edit Display Name"), panel, true, false, [this, contextGuard] {
        close();
        if (contextGuard)
            showEditUserFriendlyName(contextGuard);
    });
    edit->setObjectName("editDisplayNameButton");
    auto* leave = Elements::tandrelButton(QStringLiteral("Leave"), panel, true, false, [this, contextGuard] {
        close();
        showLeaveTandrel(contextGuard);
    });
    leave->setObjectName("leaveButton");
    // Both buttons are widened to 300 and centred in the column.
    for (AnimatedButton* button : {edit, leave}) {
        AnimatedButtonConfig config = button->config();
        config.width = 300;
        button->setConfig(config);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }

    // The "Switch to:" list appears only with two or more stored networks. The current one is
    // skipped by comparing map keys with tandrelID; with no current network, every stored network
    // is listed.
    if (AppState::userTandrelMap.size() > 1) {
        column->addWidget(Elements::lineSeparator(panel));
        column->addWidget(makeText(QStringLiteral("Switch to:"), TextStyle{ColorConstant::gray20099, 12, 500}, panel));
        for (const auto& [id, other] : AppState::userTandrelMap) {
            if (current && id == current->tandrelID)
                continue;
            const Tandrel record = other;
            // The row's tap starts switchTo with its own copy of the record. The object name is
            // "switchRow_" followed by the map key.
            column->addWidget(networkRow(new AvatarView(record, 16), record.displayName(),
                                         [this, record] { switchTo(record); }, QStringLiteral("switchRow_") + id));
        }
    }

    column->addWidget(Elements::lineSeparator(panel));
    // The join row is always present. It closes the switcher before running joinAction; with an
    // empty joinAction it only closes.
    column->addWidget(networkRow(icon("assets/icons/add.svg", 24, ColorConstant::deepOrange300),
                                 QStringLiteral("Join another Tandrel Network"),
                                 [this, joinAction] {
                                     close();
                                     if (joinAction)
                                         joinAction();
                                 },
                                 QStringLiteral("joinAnotherRow")));

    PopupOptions options;
    options.margins = QMargins(16, 24, 16, 24);
    options.maxWidth = 400;
    // A null route means nothing was shown. The state is left untouched, so the next request
    // builds again.
    Route* route = Dialogs::showDialog(context, panel, options);
    if (!route)
        return;
    // The flag is set only once a route exists, so the close handler below always has a route to
    // clear it.
    m_isShowing = true;
    m_panel = panel;
    // However it closes, the switcher is no longer showing.
    connect(route, &Route::finished, this, [this, panel] {
        // State is cleared only for this panel, or when the QPointer already went null because the
        // panel was destroyed. A switcher opened later keeps its own state.
        if (m_panel == panel || !m_panel) {
            m_isShowing = false;
            m_panel = nullptr;
        }
    });
}

// The switcher is closed before the switch starts. finished is emitted whether or not
// Utils::switchToTandrel reports success, and its result is passed on unchanged.
QCoro::Task<bool> TandrelSwitchDialog::switchTo(Tandrel record)
{
    close();
    const bool switched = co_await Utils::switchToTandrel(std::move(record));
    emit finished();
    co_return switched;
}

Route* TandrelSwitchDialog::showEditUserFriendlyName(QWidget* context)
{
    // Returns null and shows nothing when context is null or hidden.
    if (!context || !context->isVisible())
        return nullptr;
    const auto& current = AppState::userCurrentTandrel();

    auto* sheet = new RoundedPanel(DSColors::dialogBackground, 16, nullptr, false);
    sheet->setObjectName("renameTandrelSheet");
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 24, 16, 24);
    column->setSpacing(14);
    column->addWidget(makeText(QStringLiteral("Enter a new display name for this Tandrel:"),
                               TextStyle{ColorConstant::gray200, 14, 500}, sheet, Qt::AlignLeft | Qt::AlignVCenter, true));
    CustomTextFormFieldConfig fieldConfig;
    fieldConfig.autofocus = true;
    // Returning nullopt accepts the text, so only an empty name gets the message.
    fieldConfig.validator = [](const QString& text) -> std::optional<QString> {
        if (text.isEmpty())
            return QStringLiteral("Display name is required");
        return std::nullopt;
    };
    auto* field = new CustomTextFormField(fieldConfig, sheet);
    field->setObjectName("displayNameField");
    // The field is filled from friendlyName, not displayName. It is empty when no friendly name is
    // set or no network is current.
    field->setText(current ? current->friendlyName.value_or(QString()) : QString());
    column->addWidget(field);
    // The check speaks up as the name is cleared; saving an empty name still works and shows
    // the network ID instead.
    QObject::connect(field->lineEdit(), &QLineEdit::textEdited, field, [field] { field->validate(); });

    // save can run twice, from the button and from submitted. The guard makes it do nothing once
    // the field has been destroyed along with the sheet.
    QPointer<CustomTextFormField> fieldGuard(field);
    auto save = [this, sheet, fieldGuard] {
        if (!fieldGuard)
            return;
        Utils::renameCurrentTandrel(fieldGuard->text());
        Navigator::closeRouteOf(sheet, true);
        emit finished();
    };
    // The button is created with context as its parent, but adding it to the sheet's layout
    // reparents it to the sheet.
    auto* saveButton = Elements::tandrelButton(QStringLiteral("Save"), context, true, true, save);
    saveButton->setObjectName("saveDisplayNameButton");
    column->addWidget(saveButton, 0, Qt::AlignHCenter);
    // Submitting the field, for example by pressing Enter, runs the same save as the button.
    QObject::connect(field, &CustomTextFormField::submitted, sheet, save);
    markScreenFrame(sheet);
    return Dialogs::showModalBottomSheet(context, sheet);
}

ConfirmDialog* TandrelSwitchDialog::showLeaveTandrel(QWidget* context)
{
    ConfirmDialogConfig config;
    config.title = QStringLiteral("Leave this Tandrel Network?");
    config.message = QStringLiteral("This action cannot be undone. If you wish to join again on the future, you will need "
                                    "to be re-authenticated by the Owner.");
    config.confirmLabel = QStringLiteral("Confirm");
    config.cancelLabel = QStringLiteral("Cancel");
    // The question stays open with progress shown after Confirm. leaveCurrentTandrelFromScreen
    // then dismisses it.
    config.showProgressAfterConfirm = true;
    config.barrierDismissible = false;
    config.onConfirm = [this](ConfirmDialog& dialog) {
        // An immediately invoked coroutine lambda. Its by-value parameters are copied into the
        // coroutine frame, so the dialog guard and self survive after onConfirm returns; captures
        // of the lambda would not.
        [](QPointer<ConfirmDialog> dialog, TandrelSwitchDialog* self) -> QCoro::Task<> {
            co_await leaveCurrentTandrelFromScreen(dialog);
            emit self->finished();
        }(&dialog, this);
    };
    ConfirmDialog* dialog = ConfirmDialog::show(context, config);
    if (dialog)
        dialog->setObjectName("leaveConfirmDialog");
    return dialog;
}

QCoro::Task<> leaveCurrentTandrelFromScreen(QPointer<ConfirmDialog> dialog)
{
    Utils::LeaveOutcome outcome;
    // If the leave throws, the error is logged and the steps go on with a default-constructed
    // outcome.
    try {
        outcome = co_await Utils::leaveCurrentTandrel();
    } catch (const std::exception& e) {
        Utils::debugLog("leaveCurrentTandrel - " + errorText(e));
    }
    // The guard may have gone null if the question was destroyed during the await.
    if (dialog)
        dialog->dismiss(true);
    // The next network (or the join option) comes up through onboarding, in place of the shell.
    Navigator* root = navigatorKey.currentState();
    // The predicate never keeps a route, so onboarding ends up alone on the root navigator.
    if (root)
        root->pushNamedAndRemoveUntil(AppRoutes::onboardingScreen, [](const Route*) { return false; });
    // The snackbar appears only when the leave ran. serverAgreed then picks between the success
    // and failure text.
    if (!outcome.ran)
        co_return;
    const QString message = outcome.serverAgreed
        ? QStringLiteral("Left Tandrel %1 successfully.").arg(outcome.displayName)
        : QStringLiteral("Failed to left Tandrel %1, please try again.").arg(outcome.displayName);
    // On the window itself: onboarding may hand over to the next network's shell at once.
    Elements::showSnackBar(root, message);
}

void joinAnotherTandrel(QWidget* context)
{
    // The navigator found from context comes first, then navigatorKey's; with neither, nothing is
    // opened.
    Navigator* root = context ? Navigator::of(context, true) : nullptr;
    if (!root)
        root = navigatorKey.currentState();
    if (!root)
        return;
    // The shared QPointer lets the callback refer to the screen it is handed to before that screen
    // exists. It goes null if the screen is deleted, so the callback closes the route only while
    // the screen lives.
    auto screen = std::make_shared<QPointer<AddTandrelQrCodeScreen>>();
    *screen = new AddTandrelQrCodeScreen([screen] {
        if (*screen)
            Navigator::closeRouteOf(*screen);
        Elements::showSnackBar(nullptr, OnboardingScreen::joinedMessage);
    });
    root->push(*screen, {AddTandrelQrCodeScreen::routeName, {}});
}
