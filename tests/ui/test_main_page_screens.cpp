// The main page, the switcher, the leave question and the scanner as a person sees them, in a
// window on an X display (run_under_xvfb.sh), against the in-process development network.
// Pictures go to test-artifacts/main_page.

#include "core/api/api_caller.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/first_frame.h"
#include "core/common/timer_source.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "devnet/devnet_service.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/fake_connector.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_test_support.h"
#include "ui/app/app_routes.h"
#include "ui/kit/animated_button.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/qr_code_view.h"
#include "ui/kit/safe_tap_gesture_detector.h"
#include "ui/kit/tandrel_list.h"
#include "ui/screens/main_page/tandrel_page.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/screens/scanner/qr_code_scanner.h"
#include "ui/screens/scanner/qr_frame_decoder.h"
#include "ui/screens/switcher/tandrel_switch.h"
#include "ui/shell/tandrel_container_screen.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QTcpServer>
#include <QTest>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QImage qrImage(const QString& text)
{
    QrCodeView view(240);
    view.setData(text);
    return view.renderImage(240);
}

// Whether Qt Multimedia is loaded into this process.
bool mapsMultimedia()
{
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6Multimedia.so");
}

bool showsText(QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text)
            return true;
    return false;
}

} // namespace

class TestMainPageScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevnetFleet> m_fleet;
    std::unique_ptr<FakeConnector> m_connector;

    void shot(QWidget* window, const QString& name)
    {
        settle(100);
        QVERIFY(window->grab().save(QDir(artifactsFolder("main_page")).filePath(name)));
    }

    // The shell with its real main page, as onboarding hands over to it.
    TandrelPage* openShell(TestFrame& frame)
    {
        frame.navigator->setRoutes(AppRoutes::routes());
        frame.navigator->pushNamed(AppRoutes::tandrelContainerScreen);
        settle();
        return frame.window->findChild<TandrelPage*>();
    }

    static bool settled(TandrelPage* page)
    {
        return !page->controller()->isUpdating() && !page->controller()->isReconnecting()
            && !page->controller()->isLoading();
    }

    // A member of "Home" (the fleet's network, owned by `owner`) who also owns "Cabin", with
    // Home current and both named.
    SimDevice memberOfTwo(SimDevice& owner)
    {
        SimDevice bob = m_fleet->admit(owner, "-", TandrelRole::member);
        InDevice in(*bob.home);
        Utils::saveUserFullName("Bob");
        const auto r = DevnetFixtures::registerCode();
        Devnet::createNetwork(m_fleet->server().store(), "Cabin", r.code);
        const TandrelSetupResponse cabin = DevnetFixtures::completePairing(r);
        for (auto [id, name] : {std::pair{*cabin.tandrelID, QString("Cabin")}, std::pair{bob.tandrelID, QString("Home")}}) {
            Tandrel record = *AppState::userTandrelMap.get(id);
            record.friendlyName = name;
            Utils::saveTandrelForTandrelID(record, id);
        }
        Utils::saveCurrentTandrel(*AppState::userTandrelMap.get(bob.tandrelID));
        return bob;
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs an X display: run through CTest (run_under_xvfb.sh)");
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(3, false);
        qputenv("TANDREL_DEVICE_PORT", QByteArray::number(freePort()));
        ApiCaller::transferTimeoutMs = 1500;
        AppRoutes::registerShellPages();
        // As on any installation past its first start: onboarding keeps what is stored.
        Utils::saveToUserDefaults(true);
    }
    void init()
    {
        m_fleet->startServer();
        m_connector = std::make_unique<FakeConnector>(FAKE_CONNECTOR_BINARY, m_env->root());
    }
    void cleanup()
    {
        runTask(TandrelNotificationListener::instance().stopServers());
        m_connector.reset();
        m_fleet->stopServer();
    }

    // Camera frames are read one at a time: a web address is refused while scanning goes on,
    // the first Tandrel code is handed over once and closes the scanner, later frames count
    // for nothing.
    void scannerTakesTheFirstTandrelCode()
    {
        TestFrame frame;
        QStringList scanned;
        auto* scanner = new QRCodeScanner([&](const QString& text) { scanned << text; }, false);
        frame.navigator->push(scanner, {QRCodeScanner::routeName, {}});
        settle();
        QrFrameDecoder* decoder = scanner->decoder();

        QVERIFY(scanner->offerFrame(qrImage("https://example.com/abcd-EFGH-1234")));
        QVERIFY(!scanner->offerFrame(qrImage("tandrelnet://add/abcd-EFGH-1234"))); // busy: dropped
        QVERIFY(waitUntil([&] { return decoder->readCount() == 1; }));
        QCOMPARE(scanner->message(), QRCodeScanner::refusedMessage);
        QVERIFY(scanned.isEmpty());

        QVERIFY(waitUntil([&] { return scanner->offerFrame(qrImage("tandrelnet://add/abcd-EFGH-1234")); }));
        QVERIFY(waitUntil([&] { return scanned.size() == 1; }));
        QCOMPARE(scanned, QStringList{"tandrelnet://add/abcd-EFGH-1234"});
        QVERIFY(scanner->isDone());
        QVERIFY(!scanner->offerFrame(qrImage("tandrelnet://add/wxyz-9876-QRST")));
        QTRY_COMPARE(frame.navigator->routeNames(), QStringList{});
        QCOMPARE(scanned.size(), 1);
    }

    // The camera's libraries (Qt Multimedia) come in only once a scanner looks for a camera.
    // Without a camera the scanner says so, and a picture of the code (opened or pasted) does
    // what the camera would.
    void scannerWithoutCameraReadsPictures()
    {
        QVERIFY(!mapsMultimedia());
        TestFrame frame;
        QStringList scanned;
        auto* scanner = new QRCodeScanner([&](const QString& text) { scanned << text; });
        frame.navigator->push(scanner, {QRCodeScanner::routeName, {}});
        QTRY_VERIFY(scanner->cameraChecked());
        QVERIFY(mapsMultimedia());
        if (scanner->hasCamera())
            QSKIP("this machine has a camera");
        QTRY_VERIFY(showsText(frame.window.get(), QRCodeScanner::noCameraMessage));
        shot(frame.window.get(), "scanner_no_camera.png");

        QGuiApplication::clipboard()->setText("no picture here");
        QVERIFY(!scanner->pasteImage());
        QCOMPARE(scanner->message(), QString("The clipboard holds no picture."));
        scanner->readPicture(qrImage("plain text"));
        QTRY_COMPARE(scanner->message(), QRCodeScanner::refusedMessage);
        // A screenshot of the other device's screen, code and all, pasted.
        QImage screenshot(600, 800, QImage::Format_RGB32);
        screenshot.fill(QColor(0x1e, 0x19, 0x2c));
        QPainter(&screenshot).drawImage(180, 300, qrImage("tandrelnet://add/abcd-EFGH-1234"));
        QGuiApplication::clipboard()->setImage(screenshot);
        QVERIFY(scanner->pasteImage());
        QTRY_COMPARE(scanned, QStringList{"tandrelnet://add/abcd-EFGH-1234"});
    }

    // At start-up the shell's first frame shows the page loading, the member's role already
    // applied (no tiles), and asks nothing of the network: the page's first update waits until
    // that frame was painted, which lets it go.
    void firstFrameBeforeTheFirstRequests()
    {
        SimDevice owner = m_fleet->makeOwner();
        SimDevice bob = m_fleet->admit(owner, "-", TandrelRole::member);
        InDevice in(*bob.home);
        Utils::saveUserFullName("Bob");
        TestFrame frame;
        frame.navigator->setRoutes(AppRoutes::routes());
        FirstFrame::hold();
        frame.navigator->pushNamed(AppRoutes::tandrelContainerScreen);
        auto* page = frame.window->findChild<TandrelPage*>();
        QVERIFY(page);
        QCOMPARE(page->shownArea(), QString("loading"));
        QVERIFY(page->tiles()->isHidden());
        QCOMPARE(page->controller()->updateRuns(), 0);
        QVERIFY(FirstFrame::isPending());
        // The frame as it is first painted.
        const QImage first = frame.window->grab().toImage();
        QVERIFY(first.save(QDir(artifactsFolder("main_page")).filePath("first_frame.png")));
        // The greeting's two lines are drawn whole: two bands of ink, clear of its top and bottom.
        auto* greeting = page->findChild<QWidget*>("greeting");
        QVERIFY(greeting);
        QImage text(greeting->size(), QImage::Format_ARGB32_Premultiplied);
        text.fill(Qt::transparent);
        greeting->render(&text, QPoint(), QRegion(), QWidget::DrawChildren);
        QList<int> inkRows;
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x)
                if (qAlpha(text.pixel(x, y)) > 0) {
                    inkRows << y;
                    break;
                }
        QVERIFY(!inkRows.isEmpty());
        QVERIFY(inkRows.first() > 0 && inkRows.last() < text.height() - 1);
        int bands = 1;
        for (qsizetype i = 1; i < inkRows.size(); ++i)
            bands += inkRows[i] > inkRows[i - 1] + 1;
        QCOMPARE(bands, 2);
        QVERIFY(waitUntil([&] { return !FirstFrame::isPending(); }));
        QVERIFY(waitUntil([&] { return page->controller()->updateRuns() > 0 && settled(page); }, 15000));
        QCOMPARE(page->shownArea(), QString("lists"));
    }

    // The pages people see: a member waiting for the owner, and the tunnel that never came up.
    void mainPageStates()
    {
        SimDevice owner = m_fleet->makeOwner();
        {
            InDevice in(*owner.home);
            Utils::saveUserFullName("Ann");
            TestFrame frame;
            TandrelPage* page = openShell(frame);
            QVERIFY(page);
            QVERIFY(waitUntil([&] { return settled(page); }, 15000));
            QCOMPARE(page->shownArea(), QString("lists"));
            QVERIFY(page->tiles()->isVisible());
            QVERIFY(page->newUserTile()->isEnabled());
            shot(frame.window.get(), "owner_in_process.png");
        }
        SimDevice bob = m_fleet->admit(owner, "-", TandrelRole::member);
        {
            InDevice in(*bob.home);
            Utils::saveUserFullName("Bob");
            TestFrame frame;
            TandrelPage* page = openShell(frame);
            QVERIFY(waitUntil([&] { return settled(page); }, 15000));
            QVERIFY(!page->tiles()->isVisible());
            const auto items = page->listView()->items();
            QVERIFY(!items.isEmpty());
            QCOMPARE(items.first().title, QString("Users - Waiting for the owner..."));
            QVERIFY(items.first().busy);
            QCOMPARE(items.at(1).title, QString("You"));
            QCOMPARE(items.at(1).subtitle, QString("Bob - Member"));
            shot(frame.window.get(), "member_waiting.png");
            settle(200);
        }
        {
            InDevice in(*owner.home);
            ScopedManualTime time;
            const QByteArray networkApi = qgetenv("TANDREL_NETWORK_API_URL");
            qputenv("TANDREL_NETWORK_API_URL", QString("http://127.0.0.1:%1/api/").arg(freePort()).toUtf8());
            TestFrame frame;
            TandrelPage* page = openShell(frame);
            int attempts = 0;
            while (attempts < TandrelPageController::kTunnelAttempts) {
                QVERIFY(waitUntil([&] { return time.source.pendingCount() > 0 || settled(page); }));
                if (settled(page))
                    break;
                time.advance(TandrelPageController::kTunnelSettleMs);
                ++attempts;
            }
            QVERIFY(waitUntil([&] { return settled(page); }));
            qputenv("TANDREL_NETWORK_API_URL", networkApi);
            QCOMPARE(page->shownArea(), QString("vpn"));
            QVERIFY(showsText(frame.window.get(), "VPN is not connected\n\nPlease check your Tandrel VPN connection"));
            shot(frame.window.get(), "vpn_failed.png");
        }
    }

    // The network button opens the switcher; with two networks it offers the other one, and
    // "Leave" asks first, then leaves and hands over to onboarding with the next network.
    void switcherAndLeaving()
    {
        SimDevice owner = m_fleet->makeOwner();
        SimDevice bob = memberOfTwo(owner);
        InDevice in(*bob.home);
        TestFrame frame;
        QPointer<TandrelPage> page = openShell(frame);
        QVERIFY(waitUntil([&] { return settled(page); }, 15000));
        QCOMPARE(page->roleLabel()->text(), QString("Home | Member"));

        QTest::mouseClick(page->switchWidget()->findChild<SafeTapGestureDetector*>(), Qt::LeftButton);
        QTRY_VERIFY(TandrelSwitchDialog::shared().isShowing());
        QWidget* dialog = TandrelSwitchDialog::shared().panel();
        QVERIFY(showsText(dialog, "You are currently in:"));
        QVERIFY(showsText(dialog, "Home"));
        QVERIFY(showsText(dialog, "Switch to:"));
        QVERIFY(showsText(dialog, "Cabin"));
        QVERIFY(showsText(dialog, "Join another Tandrel Network"));
        shot(frame.window.get(), "switcher_two_networks.png");

        // "Leave" closes the switcher and asks; the question stays until it is answered.
        auto* leave = dialog->findChild<AnimatedButton*>("leaveButton");
        QTest::mouseClick(leave, Qt::LeftButton, {}, leave->rect().center());
        ConfirmDialog* question = nullptr;
        QTRY_VERIFY((question = frame.window->findChild<ConfirmDialog*>("leaveConfirmDialog")) != nullptr);
        QVERIFY(!TandrelSwitchDialog::shared().isShowing());
        QVERIFY(showsText(question, "Leave this Tandrel Network?"));
        shot(frame.window.get(), "leave_dialog.png");
        QTest::keyClick(question, Qt::Key_Escape);
        settle(50);
        QCOMPARE(frame.window->findChild<ConfirmDialog*>("leaveConfirmDialog"), question);

        question->confirm();
        QVERIFY(question->isInProgress());
        QTRY_VERIFY_WITH_TIMEOUT(!page, 15000); // the shell went, onboarding took over
        QTRY_VERIFY(showsText(frame.window.get(), "Left Tandrel Home successfully."));
        QVERIFY(AppState::userCurrentTandrel());
        QCOMPARE(AppState::userCurrentTandrel()->displayName(), QString("Cabin"));
        QVERIFY(!AppState::userTandrelMap.contains(bob.tandrelID));
        settle(300);
    }
};

QTEST_MAIN(TestMainPageScreens)
#include "test_main_page_screens.moc"
