// The onboarding, name entry and pairing screens in a window, and the whole first flow against
// the development network: a new installation registers its code, another device admits it,
// and the shell takes over.

#include "core/common/timer_source.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"
#include "devnet/devnet_server.h"
#include "devnet/devnet_service.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_connector.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_test_support.h"
#include "ui/app/app_routes.h"
#include "ui/kit/animated_button.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/qr_code_view.h"
#include "ui/screens/onboarding/create_tandrel_started_screen.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/screens/pairing/add_tandrel_qr_code_screen.h"
#include "ui/shell/tandrel_container_screen.h"

#include <ZXing/ReadBarcode.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The text of the QR code in `image`, and its error-correction level ("L", "M", "Q", "H").
std::pair<QString, QString> decodeQr(const QImage& image)
{
    // Grayscale8 gives one luminance byte per pixel, matching ImageFormat::Lum. bytesPerLine is
    // passed as the stride because Qt may pad the rows.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum, int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // Only QR codes are searched for, so other barcode shapes in the grab cannot match.
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    // When nothing is decoded, both strings are empty, so the caller's comparison with the
    // expected text fails instead of crashing.
    if (!result.isValid())
        return {};
    return {QString::fromStdWString(result.text()), QString::fromStdWString(result.ecLevel())};
}

// A visible label somewhere in the window showing exactly `text`.
bool showsText(QWidget* window, const QString& text)
{
    // Only visible labels with exactly this text count. Labels on hidden or replaced pages are
    // ignored.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text)
            return true;
    return false;
}

void screenshot(QWidget* window, const QString& name)
{
    // The 50 ms settle lets pending paints finish before the window is grabbed.
    settle(50);
    // Each image is saved under its given name in the "onboarding" artifacts folder.
    QVERIFY(window->grab().save(QDir(artifactsFolder("onboarding")).filePath(name)));
}

} // namespace

class TestOnboardingScreens : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<Devnet::DevnetServer> m_server;
    std::unique_ptr<FakeConnector> m_connector;
    std::unique_ptr<ScopedManualTime> m_time;
    // cleanup resets these in a fixed order: the frame first, then the clock, connector, server
    // and environment.
    std::unique_ptr<TestFrame> m_frame;

    // The main button's tap: pressed and released, then its 250 ms.
    void tap(AnimatedButton* button)
    {
        // A failing QVERIFY here returns from tap only. QTest has recorded the failure, but the
        // calling test goes on.
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // The press delay runs on the manual clock, so the button's action happens only when the
        // clock is advanced by it.
        m_time->advance(AnimatedButton::kPressDelayMs);
    }

    template <typename T>
    T* top() const
    {
        Route* route = m_frame->navigator->currentRoute();
        // The result is null when no route is shown, or when the top widget is not a T.
        return route ? qobject_cast<T*>(route->widget()) : nullptr;
    }

    // The base URL lives in the environment. Changing it between openPairing calls points screens
    // opened afterwards at another server.
    void pointPublicApiAt(const QString& base) { qputenv("TANDREL_PUBLIC_API_URL", base.toUtf8()); }

    AddTandrelQrCodeScreen* openPairing(int* joined = nullptr)
    {
        // The callback counts joins only when a counter is given; a null pointer discards them.
        auto* screen = new AddTandrelQrCodeScreen([joined] {
            if (joined)
                ++*joined;
        });
        m_frame->navigator->push(screen, {AddTandrelQrCodeScreen::routeName, {}});
        settle();
        return screen;
    }

    // The first code of a pairing screen is registered and shown.
    bool registered(AddTandrelQrCodeScreen* screen)
    {
        // This waits for the registration response, then advances one attempt spacing so the
        // screen can switch to its pairing state.
        if (!waitUntil([&] { return screen->controller()->pendingResponse().has_value(); }))
            return false;
        m_time->advance(AddTandrelQrCodeController::kAttemptSpacingMs);
        return screen->shownState() == "pairing";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("TANDREL_DEVICE_PORT", "0");
    }

    void cleanupTestCase()
    {
        for (const char* name : {"TANDREL_PUBLIC_API_URL", "TANDREL_NETWORK_API_URL", "TANDREL_DEVICE_PORT"})
            qunsetenv(name);
    }

    void init()
    {
        // A counter gives each case its own devnet state folder, so servers of different cases
        // never share stored networks.
        static int n = 0;
        m_env = std::make_unique<TestEnv>();
        m_env->openStore();
        Devnet::DevnetSettings settings;
        settings.stateDir = m_dir.filePath(QString("devnet%1").arg(++n));
        // Port 0 lets the server choose free ports, which are read back through publicPort and
        // networkPort.
        settings.publicPort = 0;
        settings.networkPort = 0;
        m_server = std::make_unique<Devnet::DevnetServer>(settings);
        m_server->start();
        pointPublicApiAt(QString("http://127.0.0.1:%1/").arg(m_server->publicPort()));
        qputenv("TANDREL_NETWORK_API_URL", QString("http://127.0.0.1:%1/api/").arg(m_server->networkPort()).toUtf8());
        m_connector = std::make_unique<FakeConnector>(FAKE_CONNECTOR_BINARY, m_env->root());
        m_time = std::make_unique<ScopedManualTime>();
        m_frame = std::make_unique<TestFrame>();
        // The application's routes are installed so that pushNamed can resolve route names.
        m_frame->navigator->setRoutes(AppRoutes::routes());
    }

    void cleanup()
    {
        // The frame and its screens are torn down while the server, connector and environment
        // still exist.
        m_frame.reset();
        settle();
        // Lets the process-wide snack-bar pause run out before the next case.
        m_time->advance(5000);
        m_time.reset();
        m_connector.reset();
        m_server.reset();
        m_env.reset();
    }

    void newDeviceJoinsThroughTheDevelopmentNetwork()
    {
        QWidget* window = m_frame->window.get();
        // The application starts on the onboarding screen, which is pushed by name here.
        QCOMPARE(AppRoutes::initialRoute(), AppRoutes::onboardingScreen);
        m_frame->navigator->pushNamed(AppRoutes::initialRoute());
        auto* onboarding = top<OnboardingScreen>();
        QVERIFY(onboarding);
        // A first start: fresh keys (generated on a worker), then the join option.
        QVERIFY(waitUntil([&] { return onboarding->controller()->isLoaded(); }, 30000));
        screenshot(window, "01_onboarding.png");
        QVERIFY(Utils::getFromSecureStore(StoreKeys::rsaPubKey));

        // Joining without a stored name: the name entry opens above the pairing screen.
        tap(window->findChild<AnimatedButton*>("addThisDeviceButton"));
        settle();
        // The stack runs bottom to top: onboarding, pairing, then name entry on top.
        QCOMPARE(m_frame->navigator->routeNames(),
                 (QStringList{AppRoutes::onboardingScreen, AddTandrelQrCodeScreen::routeName,
                              CreateTandrelStartedScreen::routeName}));
        auto* nameEntry = top<CreateTandrelStartedScreen>();
        QVERIFY(nameEntry);
        QTest::keyClicks(nameEntry->field()->lineEdit(), "Alice Example");
        screenshot(window, "02_name_entry.png");
        tap(nameEntry->findChild<AnimatedButton*>("saveYourNameButton"));
        settle();
        // The typed name is stored as soon as it is saved.
        QCOMPARE(Utils::getUserFullName(), std::optional<QString>("Alice Example"));

        auto* pairing = top<AddTandrelQrCodeScreen>();
        QVERIFY(pairing);
        QVERIFY(registered(pairing));
        const QString code = *pairing->controller()->code();
        QVERIFY(showsText(window, code));
        // A newly registered code starts its countdown at 180.
        QVERIFY(showsText(window, "Pairing codes refresh in: <b>180</b>"));
        screenshot(window, "03_pairing.png");
        // What a phone's camera would read off the screen.
        settle(50);
        // The QR view alone is decoded first. It must carry the add link with error-correction
        // level M at 250×250.
        const auto [qrText, qrLevel] = decodeQr(pairing->qrCodeView()->grab().toImage());
        QCOMPARE(qrText, "tandrelnet://add/" + code);
        QCOMPARE(qrLevel, QString("M"));
        QCOMPARE(pairing->qrCodeView()->size(), QSize(250, 250));
        // The whole window also decodes to the same link, so the code stays readable at
        // full-window scale.
        QCOMPARE(decodeQr(window->grab().toImage()).first, "tandrelnet://add/" + code);

        // Another device admits the code, as "tandrel-devnet create-network" does.
        const Devnet::CreatedNetwork created = Devnet::createNetwork(m_server->store(), "Home", code);
        const QString tandrelID = created.network.tandrelID;
        // Four one-second steps of the manual clock let the screen's pending timers fire after the
        // admission.
        for (int tick = 0; tick < 4; ++tick)
            m_time->advance(1000);
        // Joined: the pairing screen closes at once (and is deleted).
        QPointer<AddTandrelQrCodeScreen> pairingShown(pairing);
        QVERIFY(waitUntil([&] { return m_frame->navigator->routeNames() == QStringList{AppRoutes::onboardingScreen}; },
                          10000));
        settle();
        QVERIFY(!pairingShown);

        // Two seconds later the shell stands alone and says so.
        m_time->advance(OnboardingScreen::kShowInitialPageDelayMs);
        settle();
        // After the delay, the shell has replaced the onboarding screen as the only route.
        QCOMPARE(m_frame->navigator->routeNames(), QStringList{AppRoutes::tandrelContainerScreen});
        QVERIFY(top<TandrelContainerScreen>());
        QVERIFY(showsText(window, "Tandrel Joined Successfully"));
        screenshot(window, "04_shell.png");

        // The network is kept and current, and its tunnel was asked for with its file.
        const auto& current = AppState::userCurrentTandrel();
        QVERIFY(current);
        QCOMPARE(*current->tandrelID, tandrelID);
        QCOMPARE(*current->deviceID, created.owner.deviceID);
        QCOMPARE(current->displayName(), QString("Home"));
        QVERIFY(AppState::userTandrelMap.contains(tandrelID));
        const auto stored = Utils::getUserTandrelStoredData();
        QVERIFY(stored && stored->tandrelID == tandrelID);
        const QString confPath = Utils::wgConfigFilePath(tandrelID);
        // The connector is called in order: first an uninstall of the tunnel named "tn" plus the
        // id, then an install from the network's configuration file.
        QCOMPARE(m_connector->calls(),
                 (QStringList{"/uninstalltunnelservice\ttn" + tandrelID, "/installtunnelservice\t" + confPath}));
        QFile conf(confPath);
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(conf.readAll());
        // The configuration file opens with its interface section carrying the device's stored
        // WireGuard private key.
        QVERIFY(text.startsWith("[Interface]\nPrivateKey = " + *Utils::getFromSecureStore(StoreKeys::wgPvtKey) + "\n"));
        QVERIFY(text.contains("[Peer]\n"));
        // The server address is again the network prefix plus "::1".
        QCOMPARE(AppState::serverAddress, std::optional<QString>(*current->tandrelSetupResponse.prefixIpv6 + "::1"));
    }

    void nameEntryWantsAName()
    {
        auto* screen = new CreateTandrelStartedScreen;
        Route* route = m_frame->navigator->push(screen, {CreateTandrelStartedScreen::routeName, {}});
        QSignalSpy closed(route, &Route::finished);
        settle();
        // The heading uses a typographic apostrophe, and showsText needs an exact match.
        QVERIFY(showsText(m_frame->window.get(), "LET’S GET STARTED."));
        QVERIFY(screen->field()->lineEdit()->hasFocus());

        // Saving with an empty field sets the field's error text.
        screen->save();
        QCOMPARE(screen->errorText(), QString("Full name is required"));
        screenshot(m_frame->window.get(), "05_name_required.png");
        QTest::keyClicks(screen->field()->lineEdit(), " ");
        // Typing even a single blank clears the field error.
        QCOMPARE(screen->errorText(), QString());

        // Blanks alone pass the field's check but are no name.
        screen->save();
        settle();
        // The refusal surfaces as a visible label, while the route stays open and no name is
        // stored.
        QVERIFY(showsText(m_frame->window.get(), "Full name is required"));
        QCOMPARE(closed.size(), 0);
        QCOMPARE(Utils::getUserFullName(), std::nullopt);

        // Surrounding blanks are trimmed: "  Bob Builder " finishes the route with "Bob Builder"
        // and stores that value.
        screen->field()->setText("  Bob Builder ");
        screen->save();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toString(), QString("Bob Builder"));
        QCOMPARE(*Utils::getFromSecureStore(StoreKeys::userFullNameKey), QString("Bob Builder"));
    }

    void pairingScreenStatesAndLeaving()
    {
        // With the public server out of reach: "Validating connection..." for three attempts,
        // then the failed state; leaving needs no confirmation in either.
        ClosedPort closed;
        pointPublicApiAt(QString("http://127.0.0.1:%1/").arg(closed.port()));
        AddTandrelQrCodeScreen* screen = openPairing();
        QCOMPARE(screen->shownState(), QString("loading"));
        QVERIFY(showsText(m_frame->window.get(), "Validating connection..."));
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Each attempt waits for a pending timer before advancing the spacing. After three
            // attempts the screen shows its failed state.
            QVERIFY(waitUntil([&] { return m_time->source.pendingCount() > 0; }));
            m_time->advance(AddTandrelQrCodeController::kAttemptSpacingMs);
        }
        QCOMPARE(screen->shownState(), QString("failed"));
        QVERIFY(showsText(m_frame->window.get(), "Failed to communicate with Tandrel Network."));
        QVERIFY(showsText(m_frame->window.get(), "Please check your internet connection and try again."));
        QVERIFY(m_frame->window->findChild<AnimatedButton*>("tryAgainButton")->isVisible());
        screenshot(m_frame->window.get(), "06_pairing_failed.png");
        // In the failed state, back pops the screen at once, with no dialog.
        screen->onBack();
        settle();
        QVERIFY(m_frame->navigator->routeNames().isEmpty());

        // In the pairing view, back asks first; "Cancel" keeps the screen and its countdown.
        pointPublicApiAt(QString("http://127.0.0.1:%1/").arg(m_server->publicPort()));
        screen = openPairing();
        QVERIFY(registered(screen));
        screen->onBack();
        settle();
        auto* dialog = m_frame->window->findChild<ConfirmDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(showsText(m_frame->window.get(), "Exit Join Process?"));
        screenshot(m_frame->window.get(), "07_pairing_leave.png");
        dialog->cancel();
        settle();
        QCOMPARE(m_frame->navigator->routeNames(), QStringList{AddTandrelQrCodeScreen::routeName});
        m_time->advance(1000);
        // Cancelling does not pause the countdown: one second later it reads 179.
        QCOMPARE(screen->controller()->countdown(), 179);
        QVERIFY(showsText(m_frame->window.get(), "Pairing codes refresh in: <b>179</b>"));

        // "Confirm" closes it, and its timer goes with it.
        screen->onBack();
        settle();
        dialog = m_frame->window->findChild<ConfirmDialog*>();
        QVERIFY(dialog);
        QPointer<AddTandrelQrCodeController> controller(screen->controller());
        dialog->confirm();
        settle();
        QVERIFY(m_frame->navigator->routeNames().isEmpty());
        // Confirming deletes the controller together with the screen, so its countdown timer is
        // gone.
        QVERIFY(!controller);
    }

    void removalMessageOverTheOnboardingScreen()
    {
        // Passed true, the screen's controller shows the removal message once it has loaded and
        // the delay has passed.
        auto* screen = new OnboardingScreen(true);
        m_frame->navigator->push(screen, {AppRoutes::onboardingScreen, {}});
        QVERIFY(waitUntil([&] { return screen->controller()->isLoaded(); }, 30000));
        // Advancing by the controller's own delay constant makes the labelled message appear.
        m_time->advance(OnboardingController::kRemovedMessageDelayMs);
        settle();
        auto* message = m_frame->window->findChild<QLabel*>("removedMessage");
        QVERIFY(message && message->isVisible());
        QCOMPARE(message->text(), OnboardingController::removedMessage);
        screenshot(m_frame->window.get(), "08_removed.png");
    }
};

// A full application is needed here because the test shows and grabs windows.
QTEST_MAIN(TestOnboardingScreens)
#include "test_onboarding_screens.moc"
