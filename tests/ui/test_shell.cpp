/*
 * Exercises the application shell, a screen with a bottom bar and a nested navigator, inside a
 * test frame's navigator. Covered: the transfer badge, tab taps that rebuild pages, screens opened
 * by name over a page, file-transfer toast taps queued before the shell exists and run after, the
 * onboarding screen replacing everything on device removal, and the app starting on onboarding.
 * The tests share singletons: the notification manager and its target, the shell's static page
 * registry, the window manager's main window and AppState globals. So init and cleanup reset the
 * manager and the default page, and tests that register or set more undo it themselves.
 */
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_manager.h"
#include "core/state/app_state.h"
#include "core/transfers/file_transfer_utils.h"
#include "platform/window_manager.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_test_support.h"
#include "ui/app/app_routes.h"
#include "ui/app/my_app.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/shell/tandrel_container_screen.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTest>

namespace {

// Every request comes from network "net-1" and sender "dev-s", so stored requests can be told
// apart only by transfer id.
DirectFileTransferEventModel request(const QString& transferID)
{
    DirectFileTransferEventModel m;
    m.tandrelID = "net-1";
    m.fromDeviceID = "dev-s";
    m.milliSecondsSinceEpoch = "1700000000000";
    m.transferID = transferID;
    return m;
}

// Same shape as a tapped toast's arguments: the action name, and the event serialised to UTF-8
// JSON text under "payload".
OJson transferToast(const QString& transferID)
{
    return {{"action", "fileTransfer"}, {"payload", JsonUtil::dumpUtf8(request(transferID).toJson())}};
}

// Ids of the requests stored for "net-1", in stored order; empty when that network has no entry.
QStringList storedTransfers()
{
    QStringList ids;
    if (const auto* list = AppState::filesTransferMap.get("net-1"))
        for (const auto& r : *list)
            ids << r->transferID;
    return ids;
}

// The network id and the setup response's id are the same value, with "dev-me" as this device.
Tandrel network(const QString& id)
{
    TandrelSetupResponse r;
    r.tandrelID = id;
    return {id, "dev-me", "Name", r};
}

// grab() renders at the device pixel ratio, so the logical point is scaled; at ratio 2, point (3,
// 10) reads image pixel (6, 20).
QColor pixel(QWidget* w, QPoint at)
{
    return w->grab().toImage().pixelColor(at * w->devicePixelRatioF());
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT

    ShellNotificationTarget target;

private slots:
    // Clearing first keeps actions queued by an earlier test from being run by this test's shell.
    void init()
    {
        NotificationManager::instance().clearPendingActions();
        NotificationManager::instance().setTarget(&target);
    }
    void cleanup()
    {
        // The target is a member of this object, so the manager must not keep it; the default page
        // is registered statically by some tests and would otherwise reach the next one.
        NotificationManager::instance().setTarget(nullptr);
        TandrelContainerScreen::unregisterPage(TandrelContainerScreen::tandrelPage);
    }

    // A device-removed event for this device puts the onboarding screen, saying so, in place
    // of every other screen, once the shell was shown.
    void onboardingReplacesEveryScreenOnceTheShellWasShown()
    {
        TestEnv env;
        env.openStore();
        ShellEventTarget events;
        // Before any shell was shown there is no container context, and the event is refused.
        QVERIFY(!containerContext);
        QVERIFY(!events.openOnboardingScreen());
        TestFrame frame;
        frame.navigator->setRoute(AppRoutes::settings, [](const RouteSettings&) { return new QWidget; });
        frame.navigator->push(new TandrelContainerScreen, {AppRoutes::tandrelContainerScreen, {}});
        frame.navigator->pushNamed(AppRoutes::settings);
        settle();
        QVERIFY(events.openOnboardingScreen());
        // The replacement may be queued, hence QTRY; both the shell and the settings screen over
        // it are gone.
        QTRY_COMPARE(frame.navigator->routeNames(), QStringList{"/onboarding_screen"});
        auto* onboarding = qobject_cast<OnboardingScreen*>(frame.navigator->currentRoute()->widget());
        QVERIFY(onboarding);
        QVERIFY(onboarding->controller()->wasRemoved());
    }

    void badgeFollowsTheTransferCount()
    {
        TestEnv env;
        env.openStore();
        AppState::setUserCurrentTandrel(network("net-1"));
        TestFrame frame;
        auto* shell = new TandrelContainerScreen;
        frame.navigator->push(shell, {AppRoutes::tandrelContainerScreen, {}});
        settle();
        CustomBottomBar* bar = shell->bottomBar();
        const QColor badge = QColor::fromRgba(0xFFEF5228);
        // Three pixels in from the left edge of badge 1, halfway down, so the sample falls inside
        // the badge's fill.
        const QPoint badgeAt = bar->badgeRect(1).topLeft() + QPoint(3, bar->badgeRect(1).height() / 2);
        QCOMPARE(bar->shownBadge(1), 0);
        QVERIFY(!sameColor(pixel(bar, badgeAt), badge));

        // A changed count shows only once the change is announced.
        AppState::filesTransferCount = 5;
        // The count was set without being announced, so a repaint still shows 0; it is put back to
        // 0 so the two adds below start from nothing.
        bar->update();
        settle(20);
        QCOMPARE(bar->shownBadge(1), 0);
        AppState::filesTransferCount = 0;

        FileTransferUtils::addFileTransferToAppState(request("t-1"));
        FileTransferUtils::addFileTransferToAppState(request("t-2"));
        QTRY_COMPARE(bar->shownBadge(1), 2);
        QVERIFY(sameColor(pixel(bar, badgeAt), badge));
        QCOMPARE(bar->shownBadge(0), 0);
        QCOMPARE(bar->shownBadge(2), 0);
    }

    void tabsReplaceThePageAndTheSelectedTabReloads()
    {
        TestEnv env;
        int builds = 0;
        // The builder counts its calls; building the shell makes the first.
        TandrelContainerScreen::registerPage(TandrelContainerScreen::tandrelPage, [&](const RouteSettings&) {
            ++builds;
            auto* page = new QWidget;
            page->setObjectName("mainPage");
            return page;
        });
        TestFrame frame;
        auto* shell = new TandrelContainerScreen;
        frame.navigator->push(shell, {AppRoutes::tandrelContainerScreen, {}});
        settle();
        Navigator* nested = shell->nestedNavigator();
        QCOMPARE(nested->routeNames(), QStringList{"/tandrel_page"});
        QCOMPARE(builds, 1);
        QPointer<QWidget> first = nested->currentRoute()->widget();

        CustomBottomBar* bar = shell->bottomBar();
        // Tapping the already-selected tab 0 still builds a fresh page and deletes the old one,
        // which the QPointer shows by becoming null.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->itemRect(0).center());
        settle();
        QCOMPARE(builds, 2);
        QVERIFY(!first); // the old page is gone, a new one took its place
        QCOMPARE(nested->routeNames(), QStringList{"/tandrel_page"});

        // Two taps before settling: only the last tab's page is left, and the outer navigator is
        // untouched.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->itemRect(2).center());
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->itemRect(1).center());
        settle();
        QCOMPARE(bar->selectedIndex(), 1);
        QCOMPARE(nested->routeNames(), QStringList{"/file_transfer_center"});
        QCOMPARE(nested->currentRoute()->widget()->objectName(), QString("fileTransferCenterScreen"));
        QCOMPARE(frame.navigator->routeNames(), QStringList{"/tandrel_container_screen"});

        // Each tap is written to the log with its index.
        QCOMPARE(loggedText().split('\n', Qt::SkipEmptyParts), (QStringList{"0", "2", "1"}));
    }

    // Screens open over a page by name (a name nobody registered opens nothing and says so in
    // the log); a tab takes them all away with the page.
    void screensOpenedByNameGoWithTheirTab()
    {
        TestEnv env;
        TandrelContainerScreen::registerPage(TandrelContainerScreen::tandrelPage,
                                             [](const RouteSettings&) { return new QWidget; });
        QVariant shownGroup;
        TandrelContainerScreen::registerPage(AppRoutes::groupDetails, [&](const RouteSettings& s) {
            shownGroup = s.arguments;
            return new QWidget;
        });
        TestFrame frame;
        auto* shell = new TandrelContainerScreen;
        frame.navigator->push(shell, {AppRoutes::tandrelContainerScreen, {}});
        settle();
        Navigator* nested = shell->nestedNavigator();
        QWidget* page = nested->currentRoute()->widget();

        // "/search" has no registered builder here, so nothing opens and the refusal is logged.
        QVERIFY(!AppRoutes::openShellScreen(page, AppRoutes::search));
        QVERIFY(loggedText().contains("No screen is registered for /search"));
        QVERIFY(AppRoutes::openShellScreen(page, AppRoutes::groupDetails, QString("group-1")));
        QCOMPARE(shownGroup, QVariant(QString("group-1")));
        QCOMPARE(nested->routeNames(), (QStringList{"/tandrel_page", "/group_details"}));

        // A tab replaces the whole nested stack, taking the group details screen along with the
        // page.
        QTest::mouseClick(shell->bottomBar(), Qt::LeftButton, {}, shell->bottomBar()->itemRect(2).center());
        settle();
        QCOMPARE(nested->routeNames(), QStringList{"/settings"});
        // Cleanup unregisters only the default page, so this test removes its own.
        TandrelContainerScreen::unregisterPage(AppRoutes::groupDetails);
    }

    void toastActionsQueuedBeforeTheShellOpenOneTransferCentre()
    {
        TestEnv env;
        env.openStore();
        TestFrame frame;
        QList<QVariant> centreArguments;
        frame.navigator->setRoute(AppRoutes::fileTransferCenter, [&](const RouteSettings& s) {
            centreArguments << s.arguments;
            return new QWidget;
        });
        // Hidden and made the main window so the test can see the queued action show it again.
        frame.window->hide();
        WindowManager::instance().setMainWindow(frame.window.get());

        auto& manager = NotificationManager::instance();
        manager.windowsNotificationClickHandler(transferToast("t-1"), "dev-s");
        manager.windowsNotificationClickHandler(transferToast("t-2"), "dev-s");
        settle(10);
        // With no shell built, both taps are held rather than run.
        QCOMPARE(manager.pendingActions().size(), 2);

        // The shell runs them once it is built: one centre, both requests stored.
        auto* shell = new TandrelContainerScreen;
        frame.navigator->push(shell, {AppRoutes::tandrelContainerScreen, {}});
        QTRY_COMPARE(frame.navigator->routeNames(), (QStringList{"/tandrel_container_screen", "/file_transfer_center"}));
        settle(20);

        // Newest first. The centre's builder ran once per action, yet only one centre route stays
        // in the stack; the last build asked for a back button.
        QCOMPARE(storedTransfers(), (QStringList{"t-2", "t-1"}));
        QCOMPARE(frame.navigator->routeNames(), (QStringList{"/tandrel_container_screen", "/file_transfer_center"}));
        QCOMPARE(centreArguments.size(), 2);
        QCOMPARE(centreArguments.last().toMap().value("showBackButton"), QVariant(true));
        QVERIFY(frame.window->isVisible());
        // Opening the centre over the shell leaves the selected tab at 0.
        QCOMPARE(shell->bottomBar()->selectedIndex(), 0);
        // The frame's window dies with this test, so the manager must not keep it.
        WindowManager::instance().setMainWindow(nullptr);
    }

    void aToastTappedWhileTheShellIsShownOpensTheCentre()
    {
        TestEnv env;
        env.openStore();
        TestFrame frame;
        frame.navigator->setRoute(AppRoutes::fileTransferCenter, [](const RouteSettings&) { return new QWidget; });
        auto* shell = new TandrelContainerScreen;
        frame.navigator->push(shell, {AppRoutes::tandrelContainerScreen, {}});
        settle();
        NotificationManager::instance().windowsNotificationClickHandler(transferToast("t-9"), "dev-s");
        QTRY_COMPARE(frame.navigator->routeNames(), (QStringList{"/tandrel_container_screen", "/file_transfer_center"}));
        // With the shell shown the tap runs at once instead of being queued.
        QVERIFY(NotificationManager::instance().pendingActions().isEmpty());
        QCOMPARE(storedTransfers(), QStringList{"t-9"});
    }

    void myAppOpensOnOnboardingAndReachesTheShellThroughIt()
    {
        TestEnv env;
        env.openStore();
        // A fresh store starts the app on onboarding.
        QCOMPARE(AppRoutes::initialRoute(), QString("/onboarding_screen"));
        MyApp app;
        app.resize(400, 720);
        app.show();
        settle();
        // The global navigator key resolves to the app's own navigator.
        QCOMPARE(navigatorKey.currentState(), app.navigator());
        QCOMPARE(app.navigator()->routeNames(), QStringList{"/onboarding_screen"});
        auto* onboarding = qobject_cast<OnboardingScreen*>(app.navigator()->currentRoute()->widget());
        QVERIFY(onboarding);
        // Loading can be slow, hence the 30-second wait.
        QTRY_VERIFY_WITH_TIMEOUT(onboarding->controller()->isLoaded(), 30000);

        // Once onboarding hands over, the shell's body is where app-wide snack bars and routes go.
        app.navigator()->pushNamedAndRemoveUntil(AppRoutes::tandrelContainerScreen, [](const Route*) { return false; });
        settle();
        QCOMPARE(app.navigator()->routeNames(), QStringList{"/tandrel_container_screen"});
        // The context exists only once the shell is shown, and navigating from it reaches the
        // app's navigator.
        QVERIFY(containerContext);
        QCOMPARE(Navigator::of(containerContext), app.navigator());
    }
};

QTEST_MAIN(TestShell)
#include "test_shell.moc"
