/*
 * Builds the shared pieces of the screens: app bars, the back button, the standard wide button,
 * snack bars and a round notice, a yes/no dialog, the user-types dialog, the device-nickname
 * sheet, a separator line and an orange dot, plus a clipboard helper. Dialogs and sheets are
 * pushed through Dialogs and closed with Navigator::closeRouteOf, which also carries their result.
 * Snack bars share one global flag and TimerSource timers, which limit how often a new one may
 * appear.
 */
#include "ui/kit/elements.h"

#include "core/common/timer_source.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/custom_image_view.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/ds_effects.h"
#include "ui/kit/progress_indicator.h"
#include "ui/kit/safe_tap_gesture_detector.h"
#include "ui/kit/screen_frame.h"
#include "ui/kit/size_utils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

namespace Elements {

AppBar* getStandardAppBar(QWidget* leading, const QString& title, QList<QWidget*> actions)
{
    auto* label = makeText(title, TextStyle{Qt::white, 14, 300});
    // With a leading widget, 48 is passed instead of 16, as in the centred bar, which differs only
    // in its true centring flag and its heavier title.
    return new AppBar(leading, label, std::move(actions), false, leading ? 48 : 16, DSColors::appBarBackground);
}

AppBar* getStandardCentralizedAppBar(const QString& title, QList<QWidget*> actions, QWidget* leadingWidget)
{
    auto* label = makeText(title, TextStyle{QColor::fromRgba(0xFFF1F0F1), 14, 600});
    return new AppBar(leadingWidget, label, std::move(actions), true, leadingWidget ? 48 : 16,
                      DSColors::appBarBackground);
}

// Pops the nearest navigator. With a context, the lookup starts there, and the click does nothing
// once that widget is gone; without one, the lookup starts at the button.
IconButton* backButtonWithIcon(QWidget* context, bool showCloseButton)
{
    auto* button = new IconButton(showCloseButton ? "close" : "arrow_back", QColor::fromRgba(0xFFF79957));
    QPointer<QWidget> ctx(context);
    // hadContext is captured separately because a null QPointer cannot tell a context that was
    // never given from one that was deleted.
    QObject::connect(button, &QAbstractButton::clicked, button, [button, ctx, hadContext = context != nullptr] {
        if (hadContext && !ctx)
            return;
        if (Navigator* nav = Navigator::of(hadContext ? ctx.data() : button))
            nav->pop();
    });
    return button;
}

AnimatedButtonConfig tandrelButtonConfig(const QString& text, QWidget* context, bool isEnabled, bool isPrimary,
                                     std::function<void()> onPressed, bool isLoading)
{
    AnimatedButtonConfig config;
    config.text = text;
    config.textSize = 14;
    config.height = 50;
    // The width is the screen width less 32.
    config.width = DSSizes::getScreenWidth(context) - 32;
    config.cornerRadius = 40;
    config.buttonTextColor = Qt::white;
    // Primary buttons get the orange gradient and a transparent border; secondary ones get a flat
    // translucent dark fill with a 1-pixel white border.
    config.gradientColors = isPrimary ? QList<QColor>{ColorConstant::orange80, ColorConstant::orange50}
                                    : QList<QColor>{DSColors::darkBlueAt40Percent, DSColors::darkBlueAt40Percent};
    config.border = ButtonBorder{1, isPrimary ? QColor(Qt::transparent) : QColor(Qt::white)};
    config.boxShadow = DSEffects::shadow;
    config.isEnabled = isEnabled;
    // While loading, a spinner replaces the text and onPressed is a no-op, so the given callback
    // is dropped and presses do nothing.
    if (isLoading) {
        auto* spinner = new CircularProgressIndicator(Qt::white, Qt::transparent, 4);
        spinner->setFixedSize(16, 16);
        config.childInsideContent = spinner;
        config.onPressed = [] {};
    } else {
        config.onPressed = std::move(onPressed);
    }
    return config;
}

AnimatedButton* tandrelButton(const QString& text, QWidget* context, bool isEnabled, bool isPrimary,
                              std::function<void()> onPressed, bool isLoading)
{
    return new AnimatedButton(tandrelButtonConfig(text, context, isEnabled, isPrimary, std::move(onPressed), isLoading));
}

// ---- snack bars ----

namespace {
// Set while a snack bar is showing or was just shown; only the timers in showSnackBar clear it.
bool snackBarFlag = false;

class SnackBarView : public QWidget {
public:
    explicit SnackBarView(const QString& message)
    {
        setObjectName("snackBar");
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor::fromRgba(0xFF919191));
        setPalette(p);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        // The text wraps, so a long message makes the bar taller instead of being cut off.
        auto* text = makeText(message, TextStyle{Qt::white, 14, 400}, this, Qt::AlignLeft | Qt::AlignVCenter, true);
        text->setObjectName("snackBarText");
        row->addWidget(text);
    }
};
} // namespace

bool snackBarRecentlyShown()
{
    return snackBarFlag;
}

void showSnackBar(QWidget* context, const QString& message)
{
    auto& timers = TimerSource::current();
    // While the flag is set, a new message is dropped and a 2 s timer is set to clear the flag.
    // Example: a bar shown at 0 s would clear the flag at 4 s, but a call at 1 s is dropped and
    // its timer clears the flag at 3 s; the earliest timer wins.
    if (snackBarFlag) {
        timers.singleShot(2000, nullptr, [] { snackBarFlag = false; });
        return;
    }
    timers.singleShot(4000, nullptr, [] { snackBarFlag = false; });
    // With no context, containerContext is used; if no screen frame is found there, nothing shows,
    // though the 4 s timer has already been set.
    QWidget* target = context ? context : containerContext.data();
    QWidget* frame = target ? screenFrameOf(target) : nullptr;
    if (!frame)
        return;
    // Any snack bar still on this frame is removed first, found by its object name among the
    // frame's direct overlays.
    for (auto* old : frame->findChildren<FloatingOverlay*>(QString(), Qt::FindDirectChildrenOnly))
        if (old->content() && old->content()->objectName() == QLatin1String("snackBar"))
            old->deleteLater();
    auto* overlay = new FloatingOverlay(frame, new SnackBarView(message), FloatingOverlay::Edge::bottom);
    snackBarFlag = true;
    // Removed after 3 s; the guard skips the removal if the overlay was already deleted, for
    // example by a newer snack bar.
    QPointer<FloatingOverlay> guard(overlay);
    timers.singleShot(3000, overlay, [guard] {
        if (guard)
            guard->deleteLater();
    });
}

void showCircularSnackBar(const QString& message)
{
    // Not throttled: every call shows a new notice at the top of the root navigator for 2 s; with
    // no root navigator, nothing shows.
    Navigator* root = navigatorKey.currentState();
    if (!root)
        return;
    auto* panel = new RoundedPanel(QColor(0xA9, 0xD4, 0xFF), 24);
    panel->setObjectName("circularNotice");
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(16, 12, 20, 12);
    row->setSpacing(12);
    CustomImageConfig icon;
    icon.svgPath = "assets/icons/info.svg";
    icon.width = 24;
    icon.height = 24;
    icon.color = QColor::fromRgba(0xFF1E192C);
    row->addWidget(new CustomImageView(icon, panel), 0, Qt::AlignVCenter);
    row->addWidget(makeText(message, TextStyle{QColor::fromRgba(0xFF1E192C), 14, 500}, panel,
                            Qt::AlignLeft | Qt::AlignVCenter, true),
                   1);
    auto* overlay = new FloatingOverlay(root, panel, FloatingOverlay::Edge::top, QMargins(16, 16, 16, 16), true);
    QPointer<FloatingOverlay> guard(overlay);
    TimerSource::current().singleShot(2000, overlay, [guard] {
        if (guard)
            guard->deleteLater();
    });
}

// ---- dialogs ----

namespace {
// A flat text button whose only background is a faint white fill while pressed.
QPushButton* textButton(const QString& text, const QColor& color, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(TextStyle{color, 14, 600}.font());
    button->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; padding: 8px 12px; }"
                                  "QPushButton:pressed { background: rgba(255, 255, 255, 24); border-radius: 4px; }")
                              .arg(color.name()));
    return button;
}
} // namespace

Route* confirmDialog(QWidget* context, std::function<void()> onConfirm, const QString& title)
{
    auto* panel = new RoundedPanel(DSColors::dialogBackground, 16);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 16, 12);
    column->setSpacing(20);
    column->addWidget(makeText(title, TextStyle{Qt::white, 18, 500}, panel, Qt::AlignLeft | Qt::AlignVCenter, true));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = textButton(QStringLiteral("Cancel"), ColorConstant::gray200, panel);
    auto* yes = textButton(QStringLiteral("Yes, remove it"), ColorConstant::deepOrange300, panel);
    row->addWidget(cancel);
    row->addWidget(yes);
    column->addLayout(row);
    // Cancel closes the route with false; Yes calls onConfirm first, then closes with true. Both
    // connections use the panel as context, so they end with it.
    QObject::connect(cancel, &QPushButton::clicked, panel, [panel] { Navigator::closeRouteOf(panel, false); });
    QObject::connect(yes, &QPushButton::clicked, panel, [panel, onConfirm = std::move(onConfirm)] {
        if (onConfirm)
            onConfirm();
        Navigator::closeRouteOf(panel, true);
    });
    PopupOptions options;
    options.maxWidth = 340;
    return Dialogs::showDialog(context, panel, options);
}

Route* showRolesDescriptionDialog(QWidget* context)
{
    auto* panel = new RoundedPanel(QColor::fromRgba(0xFF1E192C), 16);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 16, 12, 24);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(makeText(QStringLiteral("Different user types"), TextStyle{QColor::fromRgba(0x99F1F0F1), 12, 400},
                               panel),
                      1);
    CustomImageConfig closeIcon;
    closeIcon.svgPath = "assets/icons/close.svg";
    closeIcon.width = 22;
    closeIcon.height = 22;
    closeIcon.color = ColorConstant::gray200;
    // A 22×22 tinted SVG inside a 36×36 tap area; a tap closes the route without passing a result.
    auto* close = new SafeTapGestureDetector(new CustomImageView(closeIcon),
                                             std::function<void()>([panel] { Navigator::closeRouteOf(panel); }), 300,
                                             panel);
    close->setObjectName("rolesDialogClose");
    close->setFixedSize(36, 36);
    header->addWidget(close);
    column->addLayout(header);

    struct Paragraph {
        QString role;
        QString text;
    };
    const Paragraph paragraphs[] = {
        {"Network Owner",
         "Network Owners can add Group Managers and Members, and also can create and manage their own Groups."},
        {"Group Manager",
         " has the ability to create, control and manage unlimited Tandrel Groups, and all of their Members, "
         "contents and actions."},
        {"Member",
         " has the ability to join unlimited Tandrel Network and Groups. They  must be invited and authenticated by "
         "the Network Owner and/or Group Owner."},
    };
    const TextStyle body{ColorConstant::gray200, 14, 400};
    for (const auto& [role, text] : paragraphs) {
        // A text that does not go on from the name starts on the line below it.
        const QString joint = text.startsWith(' ') ? QString() : QStringLiteral("<br>");
        auto* label = makeText(QString(), body, panel, Qt::AlignLeft | Qt::AlignTop, true);
        label->setTextFormat(Qt::RichText);
        // Both parts are HTML-escaped so any markup in them shows as text; only the bold tags and
        // the line break are real markup.
        label->setText(QString("<b>%1</b>%2%3").arg(role.toHtmlEscaped(), joint, text.toHtmlEscaped()));
        column->addWidget(label);
    }
    column->addWidget(makeText(QStringLiteral("User types are per Tandrel Network: someone may be a certain user type in "
                                              "one Network, but a different type in another."),
                               TextStyle{ColorConstant::gray20099, 13, 400}, panel, Qt::AlignLeft | Qt::AlignTop, true));
    PopupOptions options;
    options.margins = QMargins(16, 16, 16, 16);
    options.maxWidth = 0;
    return Dialogs::showDialog(context, panel, options);
}

namespace {
// Ten characters of the random-code alphabet for a device that gets no nickname.
QString randomDeviceName()
{
    // 62 characters; bounded returns an index below that count, so each character is drawn
    // uniformly.
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString out;
    for (int i = 0; i < 10; ++i)
        out += alphabet.at(int(QRandomGenerator::system()->bounded(quint32(alphabet.size()))));
    return out;
}
} // namespace

Route* showEnterUserOrDeviceDetailsBottomSheet(QWidget* context, std::function<void(const QString&, bool)> onDone)
{
    auto* sheet = new RoundedPanel(DSColors::dialogBackground, 16, nullptr, false);
    sheet->setObjectName("deviceNicknameSheet");
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 28, 16, 24);
    column->setSpacing(12);
    column->addWidget(makeText(QStringLiteral("Add Device"), TextStyle{Qt::white, 20, 600}, sheet));
    column->addWidget(makeText(QStringLiteral("Enter a nickname for this device"), TextStyle{ColorConstant::gray200, 14, 400},
                               sheet, Qt::AlignLeft | Qt::AlignVCenter, true));
    CustomTextFormFieldConfig fieldConfig;
    fieldConfig.autofocus = true;
    fieldConfig.validator = [](const QString& text) -> std::optional<QString> {
        if (text.isEmpty())
            return QStringLiteral("Device name is required");
        return std::nullopt;
    };
    auto* field = new CustomTextFormField(fieldConfig, sheet);
    field->setObjectName("nicknameField");
    column->addWidget(field);
    column->addStretch(1);

    // onDone is held in a shared pointer, so the confirm and skip lambdas, copied into the buttons
    // and the Enter connection, all share one callback.
    auto done = std::make_shared<std::function<void(const QString&, bool)>>(std::move(onDone));
    QPointer<CustomTextFormField> fieldGuard(field);
    // Confirm shows the validation error and, on empty text, a snack bar, and the sheet stays
    // open; otherwise onDone gets the text with true and the route closes with the text.
    auto confirm = [sheet, fieldGuard, done] {
        // The lambda also lives in the button and the connection, so it first checks that the
        // field still exists.
        if (!fieldGuard)
            return;
        const QString text = fieldGuard->text();
        fieldGuard->validate();
        if (text.isEmpty()) {
            showSnackBar(sheet, QStringLiteral("Please enter a nickname for this device."));
            return;
        }
        if (*done)
            (*done)(text, true);
        Navigator::closeRouteOf(sheet, text);
    };
    // Skip makes a random ten-character name and hands it on exactly like a confirmed one, flag
    // true included.
    auto skip = [sheet, done] {
        const QString name = randomDeviceName();
        if (*done)
            (*done)(name, true);
        Navigator::closeRouteOf(sheet, name);
    };
    // The buttons take their width from the context's screen, since the sheet is not shown yet.
    auto* confirmButton = tandrelButton(QStringLiteral("Confirm"), context, true, true, confirm);
    confirmButton->setObjectName("confirmButton");
    auto* skipButton = tandrelButton(QStringLiteral("Skip and Use Default Name"), context, true, false, skip);
    skipButton->setObjectName("skipButton");
    column->addWidget(confirmButton, 0, Qt::AlignHCenter);
    column->addWidget(skipButton, 0, Qt::AlignHCenter);
    // Enter in the field runs the same confirm as the button.
    QObject::connect(field, &CustomTextFormField::submitted, sheet, confirm);
    markScreenFrame(sheet);
    return Dialogs::showModalBottomSheet(context, sheet, true);
}

// ---- small pieces ----

namespace {
class LineSeparator : public QWidget {
public:
    explicit LineSeparator(QWidget* parent)
        : QWidget(parent)
    {
        // 33 pixels tall, with the 1-pixel line drawn at y 16, leaving 16 pixels above and below
        // it.
        setFixedHeight(33);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, 16, width(), 1), QColor::fromRgba(0x998A8793));
    }
};

// An 8×8 antialiased filled circle with no outline.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFEF5228));
        p.drawEllipse(rect());
    }
};
} // namespace

QWidget* lineSeparator(QWidget* parent)
{
    return new LineSeparator(parent);
}

QWidget* circularSmallOrangeDot(QWidget* parent)
{
    return new Dot(parent);
}

} // namespace Elements

namespace Utils {
void copyToClipboard(const QString& text)
{
    // Does nothing when no clipboard is available.
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}
} // namespace Utils
