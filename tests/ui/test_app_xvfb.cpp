// The application as started by the host, on an X display with a tray (run_under_xvfb.sh).
#include "core/log/file_logger.h"
#include "platform/main_window.h"
#include "platform/system_tray.h"
#include "platform/window_manager.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_test_support.h"
#include "ui/app/my_app.h"
#include "ui/app/startup.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/shell/tandrel_container_screen.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTest>

namespace {

// Returns the first tray menu action whose text matches `label` exactly, or nullptr when none
// does; startsHiddenWithATrayIcon checks that "Show", "Hide" and "Exit" all exist before the later
// slots trigger them through this helper.
QAction* menuAction(SystemTray* tray, const QString& label)
{
    for (QAction* action : tray->menu()->actions())
        if (action->text() == label)
            return action;
    return nullptr;
}

// Real pointer events on the tray icon, through the X server.
void clickOnScreen(QPoint at, int button)
{
    // xdotool moves the pointer and then clicks with X button 1 (left) or 3 (right); execute
    // blocks until xdotool exits, and the callers wait for the effect with QTRY rather than
    // relying on its result.
    QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                                  QString::number(button)});
}

} // namespace

// The slots run in declaration order against one application started once in initTestCase, so each
// one starts from the window state the previous one left: hidden, shown, hidden again, then
// exited.
class TestAppXvfb : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> env;
    std::unique_ptr<MainWindow> window;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != "xcb")
            skipWholeTest("needs an X display with a tray: run through CTest (run_under_xvfb.sh)");
        env = std::make_unique<TestEnv>();
        window = std::make_unique<MainWindow>();
        WindowManager::instance().setMainWindow(window.get());
        // The main window is registered with WindowManager before App::main runs, and App::main is
        // awaited to completion here, so every slot sees a fully started application.
        QCoro::waitFor(App::main({"--from-test"}));
    }
    void cleanupTestCase()
    {
        // Torn down in reverse order of creation: the window goes before the test environment it
        // was started in.
        window.reset();
        env.reset();
    }

    void startsHiddenWithATrayIcon()
    {
        QCOMPARE(App::entryArguments(), QStringList{"--from-test"});
        QVERIFY(App::myApp());
        QCOMPARE(window->content(), App::myApp());
        QVERIFY(!window->isVisible());
        SystemTray* tray = App::systemTray();
        QVERIFY(tray);
        // Polled because the X tray can become available only after start-up, and the icon's
        // geometry below stays empty until the tray has embedded it.
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(tray->trayIcon()->isVisible());
        QTRY_VERIFY(!tray->trayIcon()->geometry().isEmpty());
        QCOMPARE(tray->menu()->actions().size(), 3);
        QVERIFY(menuAction(tray, "Show") && menuAction(tray, "Hide") && menuAction(tray, "Exit"));
    }

    void showOpensTheWindow()
    {
        menuAction(App::systemTray(), "Show")->trigger();
        QTRY_VERIFY(window->isVisible());
        QTRY_COMPARE(window->size(), QSize(400, 720));
        QCOMPARE(window->minimumSize(), QSize(300, 600));
        QCOMPARE(window->maximumSize(), QSize(400, 1090));
        QVERIFY(WindowManager::instance().skipsTaskbar());
        QVERIFY(!WindowManager::instance().isMaximizable());
        const QRect area = window->screen()->availableGeometry();
        // The window must be horizontally centred on the screen's available area, within two
        // pixels.
        QVERIFY(std::abs(window->geometry().center().x() - area.center().x()) <= 2);
        // An empty store: the onboarding screen, which offers to join once it made the keys.
        QCOMPARE(App::myApp()->navigator()->routeNames(), QStringList{"/onboarding_screen"});
        auto* onboarding = qobject_cast<OnboardingScreen*>(App::myApp()->navigator()->currentRoute()->widget());
        QVERIFY(onboarding);
        // Loading can take up to 30 seconds because the onboarding controller first has to make
        // the keys.
        QTRY_VERIFY_WITH_TIMEOUT(onboarding->controller()->isLoaded(), 30000);

        settle(300);
        const QImage shot = window->grab().toImage();
        QVERIFY(shot.save(QDir(artifactsFolder("xvfb")).filePath("onboarding_window.png")));
        // What the X server shows is what the window drew: the panel under the join button.
        const QPoint inPanel(200, 720 - OnboardingScreen::kPanelHeight + 20);
        const QColor drawn = shot.pixelColor(inPanel * window->devicePixelRatioF());
        QVERIFY(!sameColor(drawn, Qt::black, 4));
        QImage desktop;
        // The comma expression grabs the whole screen again on every retry, then compares the
        // pixel at the same point mapped to global coordinates with the colour the window drew.
        QTRY_VERIFY((desktop = window->screen()->grabWindow(0).toImage(),
                     sameColor(desktop.pixelColor(window->mapToGlobal(inPanel)), drawn, 2)));
        QVERIFY(desktop.save(QDir(artifactsFolder("xvfb")).filePath("desktop.png")));
    }

    void trayClicksShowTheWindowAndOpenTheMenu()
    {
        SystemTray* tray = App::systemTray();
        // The window is hidden first so that the left click on the icon has to show it, and the
        // menu is hidden afterwards so that it is not left open when the Exit slot runs.
        menuAction(tray, "Hide")->trigger();
        QTRY_VERIFY(!window->isVisible());
        const QPoint icon = tray->trayIcon()->geometry().center();
        clickOnScreen(icon, 1);
        QTRY_VERIFY(window->isVisible());
        clickOnScreen(icon, 3);
        QTRY_VERIFY(tray->menu()->isVisible());
        tray->menu()->hide();
    }

    void exitClosesTheWindow()
    {
        // Runs last because it ends what every earlier slot needs: a running application with its
        // window.
        menuAction(App::systemTray(), "Exit")->trigger();
        QTRY_VERIFY(!window->isVisible());
    }
};

QTEST_MAIN(TestAppXvfb)
#include "test_app_xvfb.moc"
