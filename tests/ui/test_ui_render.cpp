// Draws every element of the kit and the shell on the dark background and saves each as a PNG
// under test-artifacts/ui-kit, checking the colours and fonts that must come out.
#include "core/common/timer_source.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_test_support.h"
#include "ui/kit/app_style.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/custom_image_view.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/elements.h"
#include "ui/kit/loading_indicator_dialog.h"
#include "ui/kit/size_utils.h"
#include "ui/shell/tandrel_container_screen.h"

#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>

namespace {

// A page on the dark background holding the samples in a column.
QWidget* samplePage(TestFrame& frame, const QString& name, QVBoxLayout** column)
{
    // Filling the background from the palette makes each page paint its own gray900, so a
    // screenshot shows the dark background behind the samples whatever lies beneath the page.
    auto* page = new QWidget;
    page->setObjectName(name);
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    p.setColor(QPalette::Window, ColorConstant::gray900);
    page->setPalette(p);
    *column = new QVBoxLayout(page);
    (*column)->setContentsMargins(16, 16, 16, 16);
    (*column)->setSpacing(14);
    // The page becomes the top route of the frame's navigator under its own name with empty
    // arguments, and the column layout is handed back through the out-parameter so the caller can
    // add samples to it.
    frame.navigator->push(page, {name, {}});
    return page;
}

QLabel* caption(const QString& text)
{
    // Captions use the dimmer gray20099 colour in a small style, so they stay apart from the
    // samples they label.
    return makeText(text, TextStyle{ColorConstant::gray20099, 11, 500});
}

// Waiting 60 ms first lets pending layouts, paints and deferred deletions finish before the grab.
// A failed save only logs a warning, so the pixel checks still run on the returned image. The
// image is in device pixels, so callers multiply logical points by the device pixel ratio.
QImage save(QWidget* window, const QString& name)
{
    settle(60);
    QImage image = window->grab().toImage();
    const QString path = QDir(artifactsFolder("ui-kit")).filePath(name + ".png");
    if (!image.save(path))
        qWarning("could not save %s", qPrintable(path));
    return image;
}

} // namespace

// Each slot builds its own TestFrame, so no window or route carries over into the next test, while
// env lasts from initTestCase to cleanupTestCase.
class TestUiRender : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> env;

private slots:
    void initTestCase()
    {
        env = std::make_unique<TestEnv>();
        // Without Montserrat, every family comparison below would fail with no clear cause;
        // stopping here shows the setup hint instead.
        QVERIFY2(DSFonts::load().contains(DSFonts::montserrat), "Montserrat is not bundled: run scripts/setup.sh");
        // Roboto Mono is needed for the codeStyle label, whose family is checked in
        // colorsAndTextStyles.
        QVERIFY(DSFonts::isLoaded(DSFonts::robotoMono));
    }
    void cleanupTestCase() { env.reset(); }

    void colorsAndTextStyles()
    {
        TestFrame frame;
        QVBoxLayout* column;
        QWidget* page = samplePage(frame, "/colors", &column);
        auto* grid = new QGridLayout;
        const QList<QPair<QString, QColor>> colors = {
            {"gray900", ColorConstant::gray900}, {"gray200", ColorConstant::gray200},
            {"gray20099", ColorConstant::gray20099}, {"blueGray900", ColorConstant::blueGray900},
            {"blueGray40033", ColorConstant::blueGray40033}, {"deepOrange300", ColorConstant::deepOrange300},
            {"deepOrange600", ColorConstant::deepOrange600}, {"deepOrange60033", ColorConstant::deepOrange60033},
            {"deepOrange600Cc", ColorConstant::deepOrange600Cc}, {"orange80", ColorConstant::orange80},
            {"orange50", ColorConstant::orange50}, {"whiteA700", ColorConstant::whiteA700},
            {"grey20", ColorConstant::grey20}, {"hintTextColor", DSColors::hintTextColor},
            {"tandrelRedAtention", DSColors::tandrelRedAtention}, {"darkBlueAt40Percent", DSColors::darkBlueAt40Percent},
        };
        // Each grid row holds two colours: entry i goes to row i / 2, with its swatch in column (i
        // % 2) * 2 and its caption just to the right. For example, i = 5 puts the swatch at row 2,
        // column 2, and the caption at column 3.
        for (int i = 0; i < colors.size(); ++i) {
            auto* swatch = new QWidget;
            swatch->setFixedSize(28, 20);
            swatch->setAutoFillBackground(true);
            QPalette p = swatch->palette();
            p.setColor(QPalette::Window, colors[i].second);
            swatch->setPalette(p);
            grid->addWidget(swatch, i / 2, (i % 2) * 2);
            grid->addWidget(caption(colors[i].first), i / 2, (i % 2) * 2 + 1);
        }
        column->addLayout(grid);
        // The order of this list matters: labels[1] (Bold25) and labels[6] (light 300) are checked
        // by index below, and the one entry whose name starts with "codeStyle" is the one expected
        // in the mono family.
        const QList<QPair<QString, TextStyle>> styles = {
            {"txtParagraph", AppStyle::txtParagraph()},
            {"txtMontserratRomanBold25", AppStyle::txtMontserratRomanBold25()},
            {"txtMontserratRomanSemiBold14", AppStyle::txtMontserratRomanSemiBold14()},
            {"txtMontserratRomanSemiBold13Gray200", AppStyle::txtMontserratRomanSemiBold13Gray200()},
            {"txtMontserratRomanSemiBold13Gray20099", AppStyle::txtMontserratRomanSemiBold13Gray20099()},
            {"standardStyle", DSStyles::standardStyle()},
            {"standardStyle light 300", DSStyles::standardStyle(std::nullopt, 16, 300)},
            {"orangeLabel", DSStyles::orangeLabel()},
            {"codeStyle  aB3d-Xy9Q-7kLm", DSStyles::codeStyle()},
        };
        QList<QLabel*> labels;
        for (const auto& [name, style] : styles) {
            labels << makeText(name, style);
            column->addWidget(labels.last());
        }
        // The stretch pushes every sample to the top, so the bottom-right corner is left showing
        // only the page background.
        column->addStretch(1);
        const QImage image = save(frame.window.get(), "colors_and_text_styles");
        // The pixel 4 in from the bottom-right corner lies below the stretch, so it must match
        // gray900 within 1 per channel.
        QVERIFY(sameColor(image.pixelColor(image.width() - 4, image.height() - 4), ColorConstant::gray900, 1));
        for (QLabel* label : labels) {
            // QFontInfo reports the family actually resolved rather than the one requested, so a
            // missing font shows up as a fallback family and the comparison fails.
            const bool code = label->text().startsWith("codeStyle");
            QCOMPARE(QFontInfo(label->font()).family(), code ? DSFonts::robotoMono : DSFonts::montserrat);
        }
        // The Bold25 style must resolve to weight 700, and the standardStyle built with weight 300
        // must resolve to 300.
        QCOMPARE(QFontInfo(labels[1]->font()).weight(), 700);
        QCOMPARE(QFontInfo(labels[6]->font()).weight(), 300);
        Q_UNUSED(page);
    }

    void buttons()
    {
        TestFrame frame;
        QVBoxLayout* column;
        samplePage(frame, "/buttons", &column);
        column->addWidget(caption("tandrelButton primary"));
        // By their captions, the four buttons show the enabled primary, secondary, disabled and
        // loading states. They differ only in the two flags and the trailing loading argument, and
        // each has a no-op callback.
        auto* primary = Elements::tandrelButton("Add this device to my Tandrel", frame.window.get(), true, true, [] {});
        column->addWidget(primary, 0, Qt::AlignHCenter);
        column->addWidget(caption("tandrelButton secondary"));
        column->addWidget(Elements::tandrelButton("Skip and Use Default Name", frame.window.get(), true, false, [] {}),
                          0, Qt::AlignHCenter);
        column->addWidget(caption("tandrelButton disabled"));
        column->addWidget(Elements::tandrelButton("Confirm", frame.window.get(), false, true, [] {}), 0, Qt::AlignHCenter);
        column->addWidget(caption("tandrelButton loading"));
        column->addWidget(Elements::tandrelButton("Confirm", frame.window.get(), true, true, [] {}, true), 0,
                          Qt::AlignHCenter);
        column->addWidget(caption("AnimatedButton, custom colours and size"));
        // An AnimatedButton built directly from a config, with its own size, corner radius,
        // two-colour gradient and no shadow.
        AnimatedButtonConfig config;
        config.text = "Accept";
        config.width = 160;
        config.height = 40;
        config.cornerRadius = 12;
        config.gradientColors = {ColorConstant::deepOrange300, ColorConstant::deepOrange600};
        config.boxShadow = DSEffects::noShadow;
        column->addWidget(new AnimatedButton(config), 0, Qt::AlignHCenter);
        column->addStretch(1);
        save(frame.window.get(), "buttons");

        // The primary gradient runs from orange80 at the top left to orange50 at the bottom right.
        const QImage button = primary->grab().toImage();
        // The grab is in device pixels, so logical points are scaled by the ratio: at a ratio of
        // 2, (30, 6) reads pixel (60, 12). Both probes sit 30 and 6 in from opposite corners to
        // stay clear of the rounded edges. The tolerance of 24 allows for the gradient not being
        // at its exact end colour there, and a failure prints the colour that was found.
        const double dpr = primary->devicePixelRatioF();
        const QColor start = button.pixelColor(QPoint(30, 6) * dpr);
        const QColor end = button.pixelColor(QPoint(primary->width() - 30, primary->height() - 6) * dpr);
        QVERIFY2(sameColor(start, ColorConstant::orange80, 24), qPrintable(start.name()));
        QVERIFY2(sameColor(end, ColorConstant::orange50, 24), qPrintable(end.name()));
    }

    void appBarsAndSmallPieces()
    {
        TestFrame frame;
        QVBoxLayout* column;
        samplePage(frame, "/bars", &column);
        // Side margins are zero so the bars span the full width; the two leading spaces in the
        // captions give them their indent instead.
        column->setContentsMargins(0, 16, 0, 16);
        column->addWidget(caption("  getStandardAppBar"));
        column->addWidget(Elements::getStandardAppBar(Elements::backButtonWithIcon(nullptr), "Profile and devices",
                                                      {new IconButton("info", ColorConstant::deepOrange300)}));
        column->addWidget(caption("  getStandardAppBar without leading"));
        column->addWidget(Elements::getStandardAppBar(nullptr, "Transfers"));
        column->addWidget(caption("  getStandardCentralizedAppBar"));
        AppBar* central = Elements::getStandardCentralizedAppBar("Pair Device", {}, Elements::backButtonWithIcon(nullptr, true));
        column->addWidget(central);
        column->addWidget(caption("  lineSeparator"));
        column->addWidget(Elements::lineSeparator());
        auto* row = new QHBoxLayout;
        row->setContentsMargins(16, 0, 16, 0);
        row->addWidget(makeText("Tandrel your email", TextStyle{ColorConstant::gray200, 14, 500}));
        row->addWidget(Elements::circularSmallOrangeDot());
        row->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
        save(frame.window.get(), "app_bars_and_small_pieces");
        // A pixel 3 in from the top-right corner of the centred bar has no title or button over
        // it, so it must be the plain app bar background.
        QVERIFY(sameColor(central->grab().toImage().pixelColor(central->width() - 3, 3), DSColors::appBarBackground, 1));
        // The centred bar's title must resolve to weight 600.
        QCOMPARE(QFontInfo(central->title()->font()).weight(), 600);
    }

    void imagesAndTextFields()
    {
        TestFrame frame;
        QVBoxLayout* column;
        samplePage(frame, "/images", &column);
        column->addWidget(caption("CustomImageView: tinted SVG assets"));
        auto* icons = new QHBoxLayout;
        // The same SVG loader is tried with five assets at 34 × 34; the gear is tinted
        // deepOrange300 and the rest gray200, so a tint that is not applied shows in the
        // screenshot.
        for (const QString& svg : {"assets/images/img_settings.svg", "assets/images/tabbar_filesharing.svg",
                                   "assets/images/img_gear.svg", "assets/icons/arrow_back.svg", "assets/icons/close.svg"}) {
            CustomImageConfig s;
            s.svgPath = svg;
            s.width = 34;
            s.height = 34;
            s.color = svg.contains("gear") ? ColorConstant::deepOrange300 : ColorConstant::gray200;
            icons->addWidget(new CustomImageView(s));
        }
        icons->addStretch(1);
        column->addLayout(icons);
        column->addWidget(caption("CustomImageView: raster assets"));
        auto* rasters = new QHBoxLayout;
        QList<CustomImageView*> views;
        for (const QString& png : {"assets/images/img_logo.png", "assets/images/icon-qrcode-black.png",
                                   "assets/images/settings_profile_devices.png", "assets/images/settings_tandrel_email.png",
                                   "assets/images/settings_license.png", "assets/images/img_homescreenimage.png"}) {
            CustomImageConfig s;
            s.imagePath = png;
            // The settings images are set 24 high and the others 60, and no width is given.
            s.height = png.contains("settings") ? 24 : 60;
            views << new CustomImageView(s);
            rasters->addWidget(views.last(), 0, Qt::AlignVCenter);
        }
        rasters->addStretch(1);
        column->addLayout(rasters);
        column->addWidget(caption("CustomTextFormField: hint, text, error"));
        CustomTextFormFieldConfig hint;
        hint.hintText = "Search users and devices";
        column->addWidget(new CustomTextFormField(hint));
        // A field with the default config, filled with text, shows the text state; its font is
        // checked below.
        auto* filled = new CustomTextFormField();
        filled->setText("Kitchen laptop");
        column->addWidget(filled);
        CustomTextFormFieldConfig required;
        // The validator returns the message for empty text and nullopt otherwise. The field is
        // never given text, so calling validate() at once leaves it in the error state for the
        // screenshot.
        required.validator = [](const QString& t) -> std::optional<QString> {
            return t.isEmpty() ? std::optional<QString>("Device name is required") : std::nullopt;
        };
        auto* invalid = new CustomTextFormField(required);
        invalid->validate();
        column->addWidget(invalid);
        column->addStretch(1);
        save(frame.window.get(), "images_and_text_fields");
        // Each raster view must have loaded its image; a failure names the path that did not load.
        for (auto* view : views)
            QVERIFY2(view->hasImage(), qPrintable(view->config().imagePath));
        QCOMPARE(invalid->errorText(), QString("Device name is required"));
        QCOMPARE(QFontInfo(filled->lineEdit()->font()).family(), DSFonts::montserrat);
    }

    void overlays()
    {
        // The overlays run on ScopedManualTime; after each save, time.advance moves that clock on
        // and settle runs deferred deletions, so the next screenshot does not still show the
        // previous overlay.
        ScopedManualTime time;
        TestFrame frame;
        QVBoxLayout* column;
        QWidget* page = samplePage(frame, "/overlays", &column);
        column->addWidget(makeText("A page under the overlays", AppStyle::txtMontserratRomanBold25()));
        column->addStretch(1);

        Elements::showSnackBar(page, "Under development");
        QImage image = save(frame.window.get(), "snack_bar");
        // The pixel 6 in from the bottom-left corner, scaled to device pixels, must match the
        // given opaque colour within 2 per channel.
        QVERIFY(sameColor(image.pixelColor(QPoint(6, frame.window->height() - 6) * frame.window->devicePixelRatioF()),
                          QColor::fromRgba(0xFF919191), 2));
        time.advance(10'000);
        settle();

        Elements::showCircularSnackBar("Copied to clipboard");
        save(frame.window.get(), "circular_notice");
        time.advance(3000);
        settle();

        // QPointer becomes null if the dialog is deleted. The struct passes a no-op callback, a
        // title, a message, a flag and the two button labels.
        QPointer<ConfirmDialog> confirm = ConfirmDialog::show(page, {[](ConfirmDialog&) {}, "Stop Transfer?",
                                                                     "Some users have not received the file yet. Are you sure?",
                                                                     true, "Stop sharing", "Keep sharing"});
        image = save(frame.window.get(), "confirm_dialog");
        // A point 8 below the dialog's top centre is mapped into window coordinates, then scaled
        // to device pixels, and must match the given colour within 2.
        QVERIFY(sameColor(image.pixelColor(confirm->mapTo(frame.window.get(), QPoint(confirm->width() / 2, 8))
                                           * frame.window->devicePixelRatioF()),
                          QColor::fromRgba(0xFFF1F0F1), 2));
        // Confirming runs the no-op callback, and the next save captures the dialog in its
        // in-progress state before it is dismissed.
        confirm->confirm();
        save(frame.window.get(), "confirm_dialog_in_progress");
        confirm->dismiss();

        // These helpers return their Route, so the test removes each one itself after the save and
        // the overlays never stack into the next screenshot.
        Route* alert = Elements::confirmDialog(page, [] {}, "Remove this device from the network?");
        save(frame.window.get(), "alert_confirm_dialog");
        frame.navigator->removeRoute(alert);

        // The loading dialog is a single shared instance, so it must be dismissed before the next
        // overlay is shown.
        LoadingIndicatorDialog::instance().show(page, "Joining the network...");
        save(frame.window.get(), "loading_dialog");
        LoadingIndicatorDialog::instance().dismiss();

        Route* roles = Elements::showRolesDescriptionDialog(page);
        save(frame.window.get(), "roles_dialog");
        frame.navigator->removeRoute(roles);

        Route* sheet = Elements::showEnterUserOrDeviceDetailsBottomSheet(page, [](const QString&, bool) {});
        save(frame.window.get(), "device_nickname_sheet");
        frame.navigator->removeRoute(sheet);
        // A last advance and settle let any remaining overlay timers and deletions run before the
        // frame is destroyed.
        time.advance(1000);
        settle();
    }

    void shell()
    {
        TestFrame frame;
        // The shell is pushed as a route of its own, just like a sample page.
        auto* shell = new TandrelContainerScreen;
        frame.navigator->push(shell, {"/tandrel_container_screen", {}});
        // The count is process-wide state. After the change notice, QTRY_COMPARE polls until the
        // bottom bar's badge at index 1 reads 3, because the update can arrive through the event
        // loop.
        AppState::filesTransferCount = 3;
        AppNotifier::shared().notifyFilesTransferCountChanged();
        QTRY_COMPARE(shell->bottomBar()->shownBadge(1), 3);
        const QImage image = save(frame.window.get(), "shell");
        const double dpr = frame.window->devicePixelRatioF();
        // The point (200, 300) lies in the page area and must be gray900. The point 3 in from the
        // bottom-left corner of the 720-high frame lies in the bottom bar and must be blueGray900.
        QVERIFY(sameColor(image.pixelColor(QPoint(200, 300) * dpr), ColorConstant::gray900, 1));
        QVERIFY(sameColor(image.pixelColor(QPoint(3, 720 - 3) * dpr), ColorConstant::blueGray900, 1));
        // AppState outlives the test, so the count is set back to 0.
        AppState::filesTransferCount = 0;
    }
};

QTEST_MAIN(TestUiRender)
#include "test_ui_render.moc"
