/*
 * Exercises the UI kit widgets: colour parsing, the animated button's tap timing and loading
 * state, snack bars, the loading dialog, safe taps, the navigator's route stack, popups, dialogs,
 * action sheets and layout scaling. Timing cases run under ScopedManualTime, so the clock moves
 * only when advance() is called, and delays are checked to the exact millisecond without real
 * waits. The helpers read state back from the widget tree: snackTexts collects the visible
 * snack-bar labels, popupCount counts popup routes on a navigator, and storeResult awaits a
 * route's result. The snack-bar flag outlives each case, so every case that shows a snack bar ends
 * by running it out.
 */
#include "core/common/error.h"
#include "core/common/timer_source.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_test_support.h"
#include "ui/kit/action_sheet.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/elements.h"
#include "ui/kit/loading_indicator_dialog.h"
#include "ui/kit/progress_indicator.h"
#include "ui/kit/safe_tap_gesture_detector.h"
#include "ui/kit/screen_frame.h"
#include "ui/kit/size_utils.h"

#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

QStringList snackTexts(QWidget* frame)
{
    QStringList texts;
    // Only direct FloatingOverlay children of the frame count, and only visible ones, so an
    // overlay that has been hidden but not yet deleted adds no text.
    for (auto* overlay : frame->findChildren<FloatingOverlay*>(QString(), Qt::FindDirectChildrenOnly))
        if (auto* label = overlay->findChild<QLabel*>("snackBarText"); label && overlay->isVisible())
            texts << label->text();
    return texts;
}

int popupCount(Navigator* nav)
{
    // Adds the bool comparison as 0 or 1, so pages on the stack are not counted and only popup
    // routes are.
    int n = 0;
    for (Route* r : nav->routes())
        n += r->kind() == Route::Kind::popup;
    return n;
}

// A coroutine lambda's captures die with the lambda; this keeps its state in its parameters.
QCoro::Task<> storeResult(QPointer<Route> route, QVariant* out)
{
    *out = co_await Route::result(route);
}

// Lets any snack-bar flag from a case run out before the next one.
void runOutSnackBarFlag(ScopedManualTime& time)
{
    // Ten seconds is well past the four-second window in which a second snack bar is dropped, so
    // the next case starts with the flag clear.
    time.advance(10'000);
    settle();
}

} // namespace

class TestUiKit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(DSFonts::load().contains(DSFonts::montserrat)); }

    void fromHexReadsSixAndEightDigits_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<uint>("argb");
        QTest::newRow("six digits with #") << "#1e192c" << 0xFF1E192Cu;
        QTest::newRow("explicit ff alpha") << "ff1e192c" << 0xFF1E192Cu;
        QTest::newRow("explicit ff alpha with #") << "#ff1e192c" << 0xFF1E192Cu;
        QTest::newRow("six digits without #") << "1e192c" << 0xFF1E192Cu;
        QTest::newRow("translucent") << "#99f1f0f1" << 0x99F1F0F1u;
        QTest::newRow("upper case") << "#EF5228" << 0xFFEF5228u;
    }
    void fromHexReadsSixAndEightDigits()
    {
        QFETCH(QString, hex);
        QFETCH(uint, argb);
        QCOMPARE(ColorConstant::fromHex(hex).rgba(), QRgb(argb));
    }
    void fromHexRejectsWhatIsNotHex()
    {
        // Both a non-hex digit and empty input must throw TandrelError rather than return some
        // colour.
        QVERIFY_THROWS_EXCEPTION(TandrelError, ColorConstant::fromHex("#1e19zz"));
        QVERIFY_THROWS_EXCEPTION(TandrelError, ColorConstant::fromHex(""));
    }

    void buttonCallsOnPressedOnlyForAQuickTap_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("releaseOutside");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("calls");
        QTest::newRow("quick tap") << 50 << false << true << 1;
        QTest::newRow("held for a second") << 1000 << false << true << 0;
        QTest::newRow("held just past 250 ms") << 251 << false << true << 0;
        QTest::newRow("slid off before release") << 50 << true << true << 0;
        QTest::newRow("disabled") << 50 << false << false << 0;
    }
    void buttonCallsOnPressedOnlyForAQuickTap()
    {
        QFETCH(int, holdMs);
        QFETCH(bool, releaseOutside);
        QFETCH(bool, enabled);
        QFETCH(int, calls);
        ScopedManualTime time;
        TestFrame frame;
        int pressed = 0;
        qint64 pressedAt = -1;
        // The callback records the manual clock's time, so the case can check when it ran and not
        // only whether it ran.
        auto* button = Elements::tandrelButton("Go", frame.window.get(), enabled, true, [&] {
            ++pressed;
            pressedAt = time.source.nowMs();
        });
        frame.navigator->push(button, {"/button", {}});
        settle();
        const QPoint inside = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, {}, inside);
        // The press and the release sit exactly holdMs apart on the manual clock, so the 250 ms
        // boundary is tested precisely.
        time.advance(holdMs);
        QTest::mouseRelease(button, Qt::LeftButton, {}, releaseOutside ? QPoint(-40, -40) : inside);
        if (calls) {
            // The press happened at time 0, so this brings the clock to one millisecond before
            // kPressDelayMs; the callback must still be pending here, which shows it is delayed
            // rather than run on release.
            time.advance(AnimatedButton::kPressDelayMs - holdMs - 1);
            QCOMPARE(pressed, 0);
        }
        time.advance(2000);
        QCOMPARE(pressed, calls);
        if (calls)
            QCOMPARE(pressedAt, qint64(AnimatedButton::kPressDelayMs));
    }

    void heldButtonShrinksAndSpringsBack()
    {
        ScopedManualTime time;
        TestFrame frame;
        auto* button = Elements::tandrelButton("Hold", frame.window.get(), true, false, [] {});
        frame.navigator->push(button, {"/button", {}});
        settle();
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        // The shrink is checked to within 1e-6 of 0.95 instead of compared exactly, since a scale
        // of 0.95 may not be stored exactly.
        QTRY_VERIFY(std::abs(button->scale() - 0.95) < 1e-6);
        time.advance(1000);
        QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
        time.advance(AnimatedButton::kPressDelayMs);
        QTRY_COMPARE(button->scale(), 1.0);
    }

    void loadingButtonShowsASpinnerAndIgnoresPresses()
    {
        ScopedManualTime time;
        TestFrame frame;
        int pressed = 0;
        // The final true puts the button in its loading state: a spinner child is added and
        // presses must not reach the callback.
        auto* button = Elements::tandrelButton("Send", frame.window.get(), true, true, [&] { ++pressed; }, true);
        frame.navigator->push(button, {"/button", {}});
        settle();
        QVERIFY(button->findChild<CircularProgressIndicator*>());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        time.advance(1000);
        QCOMPARE(pressed, 0);
        // The main button is the screen width less 32 wide, 50 high (plus its 2-pixel shadow).
        QCOMPARE(button->config().width, 368.0);
        // 372 × 54 is 368 × 50 plus 2 pixels of shadow on each side, so 4 in each direction.
        QCOMPARE(button->sizeHint(), QSize(372, 54));
    }

    void snackBarsWithinFourSecondsShowOnlyTheFirst()
    {
        ScopedManualTime time;
        TestFrame frame;
        QWidget* page = frame.pushPage();
        settle();
        // The second snack bar, 500 ms after the first, is dropped outright rather than queued: it
        // never shows, even once the first has gone.
        Elements::showSnackBar(page, "first");
        time.advance(500);
        Elements::showSnackBar(page, "second");
        settle();
        QCOMPARE(snackTexts(frame.window.get()), QStringList{"first"});
        // The clock is now at 3.1 s, past the first snack bar's 3-second display.
        time.advance(2600); // the first leaves after 3 seconds
        settle();
        QVERIFY(snackTexts(frame.window.get()).isEmpty());
        time.advance(1000); // 4.1 s after the first: the flag is clear again
        Elements::showSnackBar(page, "third");
        settle();
        QCOMPARE(snackTexts(frame.window.get()), QStringList{"third"});
        runOutSnackBarFlag(time);
    }

    void snackBarWithoutContextUsesTheShellFrame()
    {
        ScopedManualTime time;
        TestFrame frame;
        // With no context and no marked screen frame there is nowhere to show the snack bar, so
        // nothing is shown and the flag stays clear.
        Elements::showSnackBar(nullptr, "nowhere to show");
        QVERIFY(!Elements::snackBarRecentlyShown());
        runOutSnackBarFlag(time);

        QWidget* page = frame.pushPage();
        auto* body = new QWidget(page);
        body->resize(400, 600);
        body->show();
        // Marking the body as a screen frame and setting it as containerContext gives showSnackBar
        // a fallback place when no context is passed.
        markScreenFrame(body);
        containerContext = body;
        Elements::showSnackBar(nullptr, "via the shell");
        settle();
        QCOMPARE(snackTexts(body), QStringList{"via the shell"});
        QVERIFY(Elements::snackBarRecentlyShown());
        runOutSnackBarFlag(time);
    }

    void loadingDialogIsOneDialogTheUserCannotClose()
    {
        TestFrame frame;
        QWidget* page = frame.pushPage();
        // The loading dialog is a single shared instance, so it is dismissed first in case earlier
        // work left it showing.
        auto& loading = LoadingIndicatorDialog::instance();
        loading.dismiss();
        QVERIFY(!loading.isShowing());

        loading.show(page, "Loading...");
        // A second show while one is up must not stack a second popup.
        loading.show(page, "Loading again...");
        settle();
        QCOMPARE(popupCount(frame.navigator), 1);
        QVERIFY(loading.isShowing());

        // The key and the click go to the popup's host widget, which stands for the barrier;
        // neither may close the loading dialog.
        QTest::keyClick(frame.navigator->currentRoute()->widget()->parentWidget(), Qt::Key_Escape);
        QTest::mouseClick(frame.navigator->currentRoute()->widget()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        settle();
        QCOMPARE(popupCount(frame.navigator), 1);

        loading.dismiss();
        settle();
        QCOMPARE(popupCount(frame.navigator), 0);
        QCOMPARE(frame.navigator->routeNames(), QStringList{"/page"});
        // A second dismiss, with nothing showing, must leave the page stack untouched.
        loading.dismiss();
        settle();
        QCOMPARE(frame.navigator->routeNames(), QStringList{"/page"});
    }

    void safeTapRunsOncePerBurst()
    {
        ScopedManualTime time;
        TestFrame frame;
        int taps = 0;
        auto* label = new QLabel("Tap me");
        auto* tap = new SafeTapGestureDetector(label, std::function<void()>([&] { ++taps; }));
        frame.navigator->push(tap, {"/tap", {}});
        settle();
        // The double click and the extra single click all land at the same clock time, and
        // together they run the action once.
        QTest::mouseDClick(tap, Qt::LeftButton, {}, tap->rect().center());
        QTest::mouseClick(tap, Qt::LeftButton, {}, tap->rect().center());
        QCOMPARE(taps, 1);
        // At 299 ms after the first tap the lockout still holds; at 300 ms the next tap runs
        // again, so the window is 300 ms counted from the first tap.
        time.advance(299);
        QTest::mouseClick(tap, Qt::LeftButton, {}, tap->rect().center());
        QCOMPARE(taps, 1);
        time.advance(1);
        QTest::mouseClick(tap, Qt::LeftButton, {}, tap->rect().center());
        QCOMPARE(taps, 2);
        // Lets the lockout run out so no state is left over.
        time.advance(300);
    }

    void safeTapWaitsForAnAsyncAction()
    {
        ScopedManualTime time;
        TestFrame frame;
        QObject gate;
        int started = 0;
        // While the async action is awaiting, the detector stays busy and ignores taps, however
        // long it takes, not only for 300 ms.
        auto* tap = new SafeTapGestureDetector(new QLabel("Slow"), SafeTapGestureDetector::AsyncTap([&]() -> QCoro::Task<> {
                                                   ++started;
                                                   // Suspends until the gate's object name changes,
                                                   // which the case controls with setObjectName.
                                                   co_await qCoro(&gate, &QObject::objectNameChanged);
                                               }));
        frame.navigator->push(tap, {"/tap", {}});
        settle();
        QTest::mouseClick(tap, Qt::LeftButton, {}, tap->rect().center());
        time.advance(5000);
        QTest::mouseClick(tap, Qt::LeftButton, {}, tap->rect().center());
        QCOMPARE(started, 1);
        gate.setObjectName("done");
        // settle lets the resumed coroutine finish, and the 300 ms advance clears the tap lockout;
        // only then is the detector idle again.
        settle();
        time.advance(300);
        QVERIFY(!tap->isBusy());
        QTest::mouseClick(tap, Qt::LeftButton, {}, tap->rect().center());
        QCOMPARE(started, 2);
        gate.setObjectName("done again");
        settle();
        time.advance(300);
    }

    void navigatorKeepsItsStack()
    {
        TestFrame frame;
        Navigator& nav = *frame.navigator;
        int built = 0;
        // Each factory captures its own copy of the name and counts every time it builds a page,
        // so the case can tell how many pages were built.
        for (const QString name : {"/a", "/b", "/c"})
            nav.setRoute(name, [&built, name](const RouteSettings&) {
                ++built;
                auto* w = new QWidget;
                w->setObjectName(name);
                return w;
            });
        // An unknown name pushes nothing and returns a falsy result.
        QVERIFY(!nav.pushNamed("/missing"));
        nav.pushNamed("/a");
        nav.pushNamed("/b");
        nav.pushNamed("/c");
        // Replaces the top "/c" with a new "/b", so the stack reads /a, /b, /b.
        nav.pushReplacementNamed("/b", {}, 7);
        QCOMPARE(nav.routeNames(), (QStringList{"/a", "/b", "/b"}));
        // Pops until "/a" is on top and then pushes "/c"; the factories have now built a, b, c, b
        // and c, which is five pages.
        nav.pushNamedAndRemoveUntil("/c", [](const Route* r) { return r->name() == "/a"; });
        QCOMPARE(nav.routeNames(), (QStringList{"/a", "/c"}));
        QCOMPARE(built, 5);
        settle();
        // After settle no widget named "/b" remains, so both removed "/b" pages were deleted;
        // deletion waits for the event loop, which is why settle comes first.
        QCOMPARE(nav.findChildren<QWidget*>("/b").size(), 0); // removed pages are deleted
        QVERIFY(nav.currentRoute()->widget()->isVisible());
        QVERIFY(!nav.routes().first()->widget()->isVisible());

        QPointer<Route> top = nav.currentRoute();
        QVariant result;
        // The returned task is kept alive in waiting until the route resolves; storeResult takes
        // the route and the output pointer as parameters so its state lives in the coroutine
        // frame.
        auto waiting = storeResult(top, &result);
        nav.pop(42);
        QTRY_COMPARE(result, QVariant(42));
        QCOMPARE(nav.routeNames(), QStringList{"/a"});
        QVERIFY(nav.currentRoute()->widget()->isVisible());
    }

    void popupsCloseOnBarrierAndEscapeWhenAllowed()
    {
        TestFrame frame;
        QWidget* page = frame.pushPage();
        Route* dialog = Dialogs::showDialog(page, new QLabel("Hello"));
        QVERIFY(dialog);
        // A dialog is pushed as a popup over the page, so the page stays visible under it, and
        // both share the frame's navigator.
        QVERIFY(page->isVisible()); // the page stays visible under a dialog
        QCOMPARE(Navigator::of(dialog->widget()), frame.navigator);
        QTest::keyClick(dialog->widget()->parentWidget(), Qt::Key_Escape);
        QCOMPARE(frame.navigator->routeNames(), QStringList{"/page"});

        PopupOptions options;
        options.barrierDismissible = false;
        Route* sticky = Dialogs::showDialog(page, new QLabel("Stay"), options);
        // With barrierDismissible off, a click at (3, 3) on the barrier leaves the dialog open;
        // closeRouteOf can still close it from code and returns true.
        QTest::mouseClick(sticky->widget()->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(popupCount(frame.navigator), 1);
        QVERIFY(Navigator::closeRouteOf(sticky->widget(), 1));
        QCOMPARE(popupCount(frame.navigator), 0);
    }

    void confirmDialogCancelsWithFalseAndLeavesClosingToOnConfirm()
    {
        ScopedManualTime time;
        TestFrame frame;
        QWidget* page = frame.pushPage();
        int confirmed = 0;
        ConfirmDialogConfig config{[&](ConfirmDialog&) { ++confirmed; }, "Stop Transfer?", "Are you sure?", true, "Stop",
                               "Continue"};
        QPointer<ConfirmDialog> dialog = ConfirmDialog::show(page, config);
        QVERIFY(dialog);
        QPointer<Route> route = frame.navigator->currentRoute();
        QVariant result;
        auto waiting = storeResult(route, &result);
        // Cancelling resolves the route with false and never calls onConfirm.
        dialog->cancel();
        QTRY_COMPARE(result, QVariant(false));
        QVERIFY(confirmed == 0);

        dialog = ConfirmDialog::show(page, config);
        // Confirming calls onConfirm and sets the dialog in progress, but the popup stays open
        // until dismiss is called.
        dialog->confirm();
        QCOMPARE(confirmed, 1);
        QVERIFY(dialog->isInProgress());
        QCOMPARE(popupCount(frame.navigator), 1); // still open: closing is up to onConfirm
        dialog->dismiss();
        QCOMPARE(popupCount(frame.navigator), 0);
    }

    void alertConfirmCallsThenCloses()
    {
        TestFrame frame;
        QWidget* page = frame.pushPage();
        int confirmed = 0;
        Route* route = Elements::confirmDialog(page, [&] { ++confirmed; }, "Remove device?");
        // The dialog holds exactly two buttons, Cancel first; clicking the second calls the
        // callback and then closes the popup.
        auto buttons = route->widget()->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0]->text(), QString("Cancel"));
        QCOMPARE(buttons[1]->text(), QString("Yes, remove it"));
        buttons[1]->click();
        QCOMPARE(confirmed, 1);
        QCOMPARE(popupCount(frame.navigator), 0);
    }

    void actionSheetClosesOrStaysAsEachActionSays()
    {
        TestFrame frame;
        QWidget* page = frame.pushPage();
        QStringList tapped;
        QList<Route*> openWhenTapped;
        auto show = [&] {
            // Each entry is a label and a callback, with optional flags: Leave's true marks it as
            // destructive, and Manage's flags keep the sheet open; Cancel is appended by the sheet
            // itself.
            return ActionSheet::show(
                page, {{"Send", [&] { tapped << "Send"; openWhenTapped << frame.navigator->currentRoute(); }},
                       {"Manage", [&] { tapped << "Manage"; openWhenTapped << frame.navigator->currentRoute(); }, false, false},
                       {"Leave", [&] { tapped << "Leave"; }, true}});
        };
        Route* sheet = show();
        auto* actions = qobject_cast<ActionSheet*>(sheet->widget());
        QVERIFY(actions);
        QCOMPARE(actions->labels(), QStringList({"Send", "Manage", "Leave", "Cancel"}));
        // The destructive entry's style sheet carries the attention red in #AARRGGBB form.
        QVERIFY(actions->button("Leave")->styleSheet().contains(DSColors::tandrelRedAtention.name(QColor::HexArgb)));

        // An action that keeps the sheet runs with the sheet still on top.
        actions->button("Manage")->click();
        QCOMPARE(tapped, QStringList({"Manage"}));
        // Manage ran while the sheet itself was still the current route.
        QCOMPARE(openWhenTapped.last(), sheet);
        QCOMPARE(popupCount(frame.navigator), 1);

        // Others close it first.
        actions->button("Send")->click();
        QCOMPARE(tapped, QStringList({"Manage", "Send"}));
        // Send closes the sheet before its callback runs, so a different route is current by then.
        QVERIFY(openWhenTapped.last() != sheet);
        QCOMPARE(popupCount(frame.navigator), 0);

        sheet = show();
        // Cancel closes the sheet without calling any action, so the tapped list stays at two.
        qobject_cast<ActionSheet*>(sheet->widget())->button("Cancel")->click();
        QCOMPARE(popupCount(frame.navigator), 0);
        QCOMPARE(tapped.size(), 2);
    }

    void nicknameSheetAsksForAName()
    {
        TestEnv env;
        ScopedManualTime time;
        TestFrame frame;
        QWidget* page = frame.pushPage();
        QStringList names;
        Route* sheet = Elements::showEnterUserOrDeviceDetailsBottomSheet(page, [&](const QString& name, bool done) {
            // The first sheet's callback insists that done is true on every call.
            QVERIFY(done);
            names << name;
        });
        settle();
        auto* field = sheet->widget()->findChild<CustomTextFormField*>("nicknameField");
        auto* confirm = sheet->widget()->findChild<AnimatedButton*>("confirmButton");
        auto* skip = sheet->widget()->findChild<AnimatedButton*>("skipButton");
        QVERIFY(field && confirm && skip);
        // The sheet takes the navigator's full height less 24 pixels.
        QCOMPARE(sheet->widget()->height(), frame.navigator->height() - 24); // full height

        QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
        // Advancing 300 ms lets the confirm button's delayed press run; with the field empty it
        // must call nothing, show the error text and a snack bar.
        time.advance(300);
        settle();
        QVERIFY(names.isEmpty());
        QCOMPARE(field->errorText(), QString("Device name is required"));
        QCOMPARE(snackTexts(sheet->widget()), QStringList{"Please enter a nickname for this device."});
        runOutSnackBarFlag(time);

        field->setText("Laptop");
        QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
        time.advance(300);
        // With a name entered, confirm hands it on with done set and closes the sheet.
        QCOMPARE(names, QStringList{"Laptop"});
        QCOMPARE(popupCount(frame.navigator), 0);

        sheet = Elements::showEnterUserOrDeviceDetailsBottomSheet(page, [&](const QString& name, bool) { names << name; });
        settle();
        skip = sheet->widget()->findChild<AnimatedButton*>("skipButton");
        QTest::mouseClick(skip, Qt::LeftButton, {}, skip->rect().center());
        time.advance(300);
        QCOMPARE(names.size(), 2);
        // Skip supplies a name of its own: ten ASCII letters or digits.
        QVERIFY(QRegularExpression("^[A-Za-z0-9]{10}$").match(names[1]).hasMatch());
        QCOMPARE(popupCount(frame.navigator), 0);
    }

    void rolesDialogClosesFromItsIcon()
    {
        ScopedManualTime time;
        TestFrame frame;
        QWidget* page = frame.pushPage();
        Route* dialog = Elements::showRolesDescriptionDialog(page);
        settle();
        QString text;
        // Joins every label's text, so each phrase may appear in any label; the double space in
        // "They  must" is matched exactly.
        for (auto* label : dialog->widget()->findChildren<QLabel*>())
            text += label->text() + "\n";
        QVERIFY(text.contains("Different user types"));
        QVERIFY(text.contains("<b>Group Manager</b> has the ability to create"));
        QVERIFY(text.contains("They  must be invited"));
        auto* close = dialog->widget()->findChild<SafeTapGestureDetector*>("rolesDialogClose");
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        QCOMPARE(popupCount(frame.navigator), 0);
        // Lets the close icon's tap lockout run out before the next case.
        time.advance(300);
    }

    void backButtonPopsItsNavigator()
    {
        TestFrame frame;
        frame.pushPage("/first");
        QWidget* second = frame.pushPage("/second");
        // The button is made without a context and only then reparented onto the second page;
        // clicking it must find that page's navigator and pop it.
        auto* back = Elements::backButtonWithIcon(nullptr);
        back->setParent(second);
        back->show();
        back->click();
        QCOMPARE(frame.navigator->routeNames(), QStringList{"/first"});
    }

    void sizesFollowTheWindow()
    {
        // Scaled from the 390 × 801 design onto the 400 × 720 window.
        QCOMPARE(SizeUtils::size(), QSizeF(400, 720));
        // getSize follows the height ratio here and drops the fraction: 14 × 720/801 ≈ 12.58 gives
        // 12, and 25 × 720/801 ≈ 22.47 gives 22.
        QCOMPARE(getSize(14), 12.0);
        QCOMPARE(getSize(25), 22.0);
        // Left and right scale by width, 400/390, and top and bottom by height, 720/801: 39 gives
        // 40 across and 35.06, so 35, down; 78 gives 80, 801 gives 720, and 80.1 gives 72.
        QCOMPARE(getPadding({.all = 39}), QMargins(40, 35, 40, 35));
        QCOMPARE(getPadding({.left = 78, .bottom = 801}), QMargins(80, 0, 0, 720));
        QCOMPARE(getMargin({.top = 80.1}), QMargins(0, 72, 0, 0));
    }
};

QTEST_MAIN(TestUiKit)
#include "test_ui_kit.moc"
