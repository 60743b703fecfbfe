// The main network page's controller, the network switch and leaving, driven offscreen against
// the in-process development network: each simulated device with its own store and state,
// the connector replaced by the stand-in that records its command lines, the clock by hand.

#include "core/api/api_caller.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/timer_source.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/membership/admission.h"
#include "core/records/tandrel_certificate.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/state/network_switch.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"
#include "devnet/devnet_service.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/fake_connector.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "ui/screens/main_page/tandrel_page_controller.h"

#include "platform/connector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace DevnetFixtures;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QString closedBase(const QString& path = "/")
{
    return QString("http://127.0.0.1:%1%2").arg(freePort()).arg(path);
}

// What a snack bar or notice said, in order.
struct Messages {
    QStringList snacks;
    QStringList notices;
    void watch(TandrelPageController* c)
    {
        QObject::connect(c, &TandrelPageController::snackBarRequested, c, [this](const QString& m) { snacks << m; });
        QObject::connect(c, &TandrelPageController::circularSnackBarRequested, c,
                         [this](const QString& m) { notices << m; });
    }
};

QStringList rowTexts(const TandrelPageController& c)
{
    QStringList out;
    for (const auto& row : c.userRows())
        out << row.title + " | " + row.subtitle + " | " + row.trailingText;
    return out;
}

} // namespace

class TestMainPage : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevnetFleet> m_fleet;
    std::unique_ptr<FakeConnector> m_connector;
    std::unique_ptr<ScopedManualTime> m_time;

    // Lets the steps a page starts without waiting (push tokens, the endpoint, the device
    // check) finish while their device is still the entered one.
    void quiesce() { QTest::qWait(150); }

    // A page opened on the entered device, with its first update done.
    std::unique_ptr<TandrelPageController> openPage(Messages* messages = nullptr)
    {
        auto c = std::make_unique<TandrelPageController>();
        if (messages)
            messages->watch(c.get());
        c->open();
        settle(c.get());
        return c;
    }

    // Every update and reconnection the page started has finished.
    static bool settled(TandrelPageController* c) { return !c->isUpdating() && !c->isReconnecting() && !c->isLoading(); }
    void settle(TandrelPageController* c)
    {
        QVERIFY2(waitUntil([&] { return settled(c); }, 15000),
                 qPrintable(QString("the page never settled: updating %1, reconnecting %2, loading %3")
                                .arg(c->isUpdating())
                                .arg(c->isReconnecting())
                                .arg(c->isLoading())));
    }

    SimDevice makeOwner(const QString& fullName)
    {
        SimDevice owner = m_fleet->makeOwner();
        InDevice in(*owner.home);
        Utils::saveUserFullName(fullName);
        return owner;
    }

    // A new user that `admitter` lets in with `role`, paired, with its full name.
    SimDevice admit(SimDevice& admitter, TandrelRole role, const QString& fullName)
    {
        SimDevice d = m_fleet->admit(admitter, "-", role);
        InDevice in(*d.home);
        Utils::saveUserFullName(fullName);
        return d;
    }

    // The device's page opened once: publishes its user group and takes in its inviter.
    void openOnce(SimDevice& d)
    {
        InDevice in(*d.home);
        auto page = openPage();
        quiesce();
    }

    QStringList connectorCalls(const QString& verb) const
    {
        QStringList out;
        for (const QString& call : m_connector->calls())
            if (call.startsWith(verb))
                out << call;
        return out;
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(4, false);
        qputenv("TANDREL_DEVICE_PORT", QByteArray::number(freePort()));
        // Events also go straight to the devices' tunnel addresses, which lead nowhere here.
        ApiCaller::transferTimeoutMs = 1500;
    }
    void init()
    {
        m_fleet->startServer();
        m_connector = std::make_unique<FakeConnector>(FAKE_CONNECTOR_BINARY, m_env->root());
        m_time = std::make_unique<ScopedManualTime>();
    }
    void cleanup()
    {
        runTask(TandrelNotificationListener::instance().stopServers());
        m_time.reset();
        m_connector.reset();
        m_fleet->stopServer();
    }

    // The owner sees itself with the tiles; a member it admits waits for the owner until both
    // have looked again, then each lists the other.
    void ownerAndMemberViews()
    {
        SimDevice owner = makeOwner("Ann");
        SimDevice bob = m_fleet->newDevice();
        const DevnetFixtures::Registration r = m_fleet->registerCode(bob);
        {
            InDevice in(*owner.home);
            Messages said;
            auto page = openPage(&said);
            QCOMPARE(page->listState(), TandrelPageController::ListState::lists);
            QCOMPARE(rowTexts(*page), QStringList{"You | Ann - Owner | 1 device"});
            QVERIFY(page->showsTiles());
            QVERIFY(page->tilesEnabled());
            QVERIFY(!page->waitingForOwner());
            QCOMPARE(page->roleText(), QString("Home | Owner")); // the name the network was created with

            // "New User" with the code the new device shows, as the sheet hands it over.
            page->processCode("tandrelnet://user/add/" + r.code);
            QVERIFY(page->isAddingDevice());
            QVERIFY(!page->tilesEnabled());
            QVERIFY(waitUntil([&] { return !page->isAddingDevice(); }, 15000));
            QCOMPARE(said.notices, QStringList{"User added successfully"});
            QVERIFY(page->tilesEnabled());
            quiesce();
        }
        m_fleet->completePairing(bob, r);
        {
            InDevice in(*bob.home);
            Utils::saveUserFullName("Bob");
            auto page = openPage();
            QVERIFY(!page->showsTiles());
            QVERIFY(page->waitingForOwner());
            QCOMPARE(rowTexts(*page), QStringList{"You | Bob - Member | 1 device"});
            QCOMPARE(page->roleText(), QString("Home | Member"));
            quiesce();
        }
        // The owner finds the new user on its next look; the member then finds the owner.
        {
            InDevice in(*owner.home);
            auto page = openPage();
            QCOMPARE(rowTexts(*page), (QStringList{"You | Ann - Owner | 1 device", "Bob | Member | 1 device"}));
            quiesce();
        }
        {
            InDevice in(*bob.home);
            auto page = openPage();
            QVERIFY(!page->waitingForOwner());
            QCOMPARE(rowTexts(*page), (QStringList{"You | Bob - Member | 1 device", "Ann | Owner | 1 device"}));
            quiesce();
        }
    }

    // The page reads the group list without copying it: the list stays the one the last merge
    // left, so a refresh that brings the same answer again neither merges nor stores it.
    void anUnchangedListIsNotMergedAgainOnceThePageLooked()
    {
        SimDevice owner = makeOwner("Ann");
        InDevice in(*owner.home);
        auto page = openPage();
        for (int round = 0; round < 2; ++round) {
            const QByteArray answer = GroupUtils::mergedAnswerHash();
            QVERIFY2(!answer.isEmpty(), qPrintable(QString("round %1").arg(round)));
            const QList<GroupModel> merged = AppState::allGroups;
            const std::optional<QByteArray> stored = Utils::getUtf8FromSecureStore(StoreKeys::allChatsKey2);
            QVERIFY(stored);
            const int runs = page->updateRuns();
            QVERIFY(runTask(GroupUtils::refreshAllGroupsFromApi()));
            // The list notice has the page look again.
            QVERIFY(waitUntil([&] { return page->updateRuns() > runs && settled(page.get()); }));
            QCOMPARE(GroupUtils::mergedAnswerHash(), answer);
            QVERIFY(AppState::allGroups.isSharedWith(merged));
            const std::optional<QByteArray> after = Utils::getUtf8FromSecureStore(StoreKeys::allChatsKey2);
            QVERIFY(after && after->isSharedWith(*stored));
        }
        QCOMPARE(rowTexts(*page), QStringList{"You | Ann - Owner | 1 device"});
        page.reset();
        quiesce();
    }

    void processCode_data()
    {
        QTest::addColumn<QString>("admitterRole"); // "owner" or "member"
        QTest::addColumn<QString>("text");         // "{code}" stands for a code just registered
        QTest::addColumn<QStringList>("snacks");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<bool>("admitted");

        const QStringList none;
        const QString refused = "This code does not seem to belong to Tandrel.";
        QTest::newRow("typed code") << "owner" << "tandrelnet://user/add/{code}" << none
                                    << QStringList{"User added successfully"} << true;
        QTest::newRow("scanned code") << "owner" << "tandrelnet://add/{code}" << none
                                      << QStringList{"User added successfully"} << true;
        QTest::newRow("unknown code") << "owner" << "tandrelnet://user/add/zzzz-zzzz-zzzz" << none
                                      << QStringList{"Failed to add User"} << false;
        QTest::newRow("refused certificate") << "member" << "tandrelnet://user/add/{code}" << none
                                             << QStringList{"Failed to add User"} << false;
        QTest::newRow("web address") << "owner" << "https://example.com/abcd-EFGH-1234" << QStringList{refused} << none
                                     << false;
        QTest::newRow("11 characters") << "owner" << "tandrelnet://user/add/abcd-EFGH-1" << QStringList{refused} << none
                                       << false;
        QTest::newRow("group list form") << "owner" << "tandrelnet://add/abc" << QStringList{refused} << none << false;
    }
    // What a code typed or scanned under "New User" leads to, and that the tiles come back in
    // every outcome.
    void processCode()
    {
        QFETCH(QString, admitterRole);
        QFETCH(QString, text);
        QFETCH(QStringList, snacks);
        QFETCH(QStringList, notices);
        QFETCH(bool, admitted);

        SimDevice owner = makeOwner("Ann");
        openOnce(owner);
        std::optional<SimDevice> member;
        if (admitterRole == "member") {
            member = admit(owner, TandrelRole::member, "Mia");
            openOnce(*member);
        }
        SimDevice& who = member ? *member : owner;
        SimDevice newcomer = m_fleet->newDevice();
        const DevnetFixtures::Registration r = m_fleet->registerCode(newcomer);
        {
            InDevice in(*who.home);
            Messages said;
            auto page = openPage(&said);
            const int runsBefore = page->updateRuns();
            QList<bool> busy; // the busy state at each redraw
            connect(page.get(), &TandrelPageController::changed, page.get(),
                    [&] { busy << (page->isAddingDevice() && !page->tilesEnabled()); });
            page->processCode(QString(text).replace("{code}", r.code));
            QVERIFY(waitUntil([&] { return !page->isAddingDevice(); }, 15000));
            settle(page.get());
            QVERIFY(busy.size() >= 2 && busy.first() && !busy.last());
            QCOMPARE(said.snacks, snacks);
            QCOMPARE(said.notices, notices);
            QVERIFY(page->tilesEnabled());
            // A code that reached the server reloads the page; one refused here does not.
            QCOMPARE(page->updateRuns() > runsBefore, snacks.isEmpty() && text.contains("{code}"));
            quiesce();
        }
        // The new device learns whether it was let in (an answer that cannot be opened: not yet).
        InDevice in(*newcomer.home);
        std::optional<PendingResponse> pairing;
        try {
            pairing = runTask(ApiCaller::shared().callCheckPending(r.pending));
        } catch (const std::exception&) {
        }
        QCOMPARE(pairing.has_value(), admitted);
        quiesce();
    }

    void ownDeviceAdmission_data()
    {
        QTest::addColumn<QString>("way"); // "certified" (user/device/add + user/cert/add) or "device/add"
        QTest::addColumn<bool>("knownCode");
        QTest::newRow("certified") << "certified" << true;
        QTest::newRow("certified, unknown code") << "certified" << false;
        QTest::newRow("device/add") << "device/add" << true;
        QTest::newRow("device/add, unknown code") << "device/add" << false;
    }
    // The steps the profile and group screens take to let in another device of this user: the
    // new device ends up with this user's rights and, certified, in the user's own group.
    void ownDeviceAdmission()
    {
        QFETCH(QString, way);
        QFETCH(bool, knownCode);
        SimDevice owner = makeOwner("Ann");
        openOnce(owner);
        SimDevice laptop = m_fleet->newDevice();
        const DevnetFixtures::Registration r = m_fleet->registerCode(laptop);
        const QString code = knownCode ? r.code : QString("zzzz-zzzz-zzzz");
        QString ownGroupID;
        {
            InDevice in(*owner.home);
            ownGroupID = *GroupUtils::getMyLocalUserGroupModel()->groupID;
            if (way == "certified") {
                GroupModel shown;
                for (const GroupModel& g : GroupUtils::getAllGroups())
                    if (g.groupID == ownGroupID)
                        shown = g;
                QVERIFY(shown.groupAesPassword);
                const Admission::DeviceOutcome outcome = runTask(Admission::admitOwnDevice(code, "Laptop", shown));
                QCOMPARE(outcome, knownCode ? Admission::DeviceOutcome::added : Admission::DeviceOutcome::notReserved);
            } else {
                QCOMPARE(runTask(Admission::addOwnDevice(code, "Laptop")), knownCode);
            }
            quiesce();
        }
        {
            InDevice in(*laptop.home);
            std::optional<PendingResponse> pairing;
            try {
                pairing = runTask(ApiCaller::shared().callCheckPending(r.pending));
            } catch (const std::exception&) {
            }
            QCOMPARE(pairing.has_value(), knownCode);
            if (!knownCode)
                return;
            if (way == "certified") {
                // Certified as the owner's own device: the certificate hands over the user group.
                const TandrelCertificate cert = Utils::getTandrelCertificateFromCert(*pairing->cert);
                QCOMPARE(cert.role, TandrelRole::owner);
                QVERIFY(cert.inviter && cert.inviter->userGroupID == ownGroupID && cert.inviter->groupContent);
            }
        }
        m_fleet->completePairing(laptop, r);
        InDevice in(*laptop.home);
        const auto devices =
            runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse));
        QVERIFY(devices);
        QCOMPARE(devices->devices.size(), 2);
    }

    // A removal notice can come from the start check, the timer and an event, twice about the
    // same network: the exit runs once, and only for the network that is current.
    void removalNoticesRunTheExitOnce()
    {
        SimDevice owner = makeOwner("Ann");
        openOnce(owner);
        SimDevice bob = admit(owner, TandrelRole::member, "Bob");
        openOnce(bob);
        QString cabin;
        {
            // Bob also owns a network of his own; his home network stays current.
            InDevice in(*bob.home);
            const auto r = DevnetFixtures::registerCode();
            Devnet::createNetwork(m_fleet->server().store(), "Cabin", r.code);
            cabin = DevnetFixtures::completePairing(r).tandrelID.value_or(QString());
            Utils::saveCurrentTandrel(*AppState::userTandrelMap.get(bob.tandrelID));
        }
        {
            InDevice in(*owner.home);
            QVERIFY(runTask(ApiCaller::shared().removeDevice(bob.deviceID,
                                                             AppState::userCurrentTandrel()->tandrelSetupResponse)));
            quiesce();
        }

        InDevice in(*bob.home);
        const QString homeConfig = Utils::wgConfigFilePath(bob.tandrelID);
        QVERIFY(QDir().mkpath(QFileInfo(homeConfig).path()));
        QVERIFY(QFile(homeConfig).open(QIODevice::WriteOnly)); // as a tunnel start leaves it
        auto page = std::make_unique<TandrelPageController>();
        QSignalSpy exits(page.get(), &TandrelPageController::exitRequested);
        int notices = 0;
        QObject observer; // subscribed after the page: hears each notice once the page has
        NotificationCenter::shared().subscribe(NotificationName::myDeviceWasRemovedFromTandrel, &observer,
                                               [&](const std::any&) { ++notices; });
        // The start check hears it from the server; the same notice comes twice more.
        page->open();
        AppNotifier::shared().notifyMyDeviceWasRemovedFromTandrel(bob.tandrelID);
        AppNotifier::shared().notifyMyDeviceWasRemovedFromTandrel();
        QVERIFY(waitUntil([&] { return notices == 3 && exits.size() == 1; }, 15000));
        settle(page.get());
        QCOMPARE(AppState::currentTandrelID(), std::optional<QString>(cabin));
        QVERIFY(!AppState::userTandrelMap.contains(bob.tandrelID));
        QVERIFY(!QFile::exists(homeConfig));
        QCOMPARE(connectorCalls("/uninstalltunnelservice").size(), 1);

        // A late notice about the network left behind changes nothing for the one now current.
        AppNotifier::shared().notifyMyDeviceWasRemovedFromTandrel(bob.tandrelID);
        QVERIFY(waitUntil([&] { return notices == 4; }));
        QCOMPARE(exits.size(), 1);
        QCOMPARE(AppState::currentTandrelID(), std::optional<QString>(cabin));
        QVERIFY(AppState::userTandrelMap.contains(cabin));
        QCOMPARE(connectorCalls("/uninstalltunnelservice").size(), 1);
        page.reset();
        quiesce();
    }

    // However often the page is redrawn while devices are loaded and users are not, one
    // re-check waits, and it runs one update 7 seconds later.
    void oneRecheckAfterManyRedraws()
    {
        SimDevice owner = m_fleet->makeOwner(); // no full name: the groups are never fetched
        InDevice in(*owner.home);
        auto page = openPage();
        QCOMPARE(page->listState(), TandrelPageController::ListState::waitingForGroups);
        QVERIFY(page->recheckPending());
        const int pendingTimers = m_time->source.pendingCount();
        for (int i = 0; i < 5; ++i) {
            runTask(page->updateList(false));
            AppNotifier::shared().notifyGroupListWasUpdated();
        }
        QVERIFY(waitUntil([&] { return settled(page.get()); }));
        QCOMPARE(m_time->source.pendingCount(), pendingTimers);
        const int runs = page->updateRuns();
        m_time->advance(TandrelPageController::kRecheckDelayMs - 1);
        QCOMPARE(page->updateRuns(), runs);
        m_time->advance(1);
        QCOMPARE(page->updateRuns(), runs + 1);
        settle(page.get());
        QVERIFY(page->recheckPending()); // still nothing to list: the next one waits
        page.reset();
        quiesce();
    }

    // The tunnel is started up to five times, three seconds apart; callers that come meanwhile
    // share that one reconnection. Then "Failed to start VPN" and the VPN text.
    void tunnelRetriesOnceForAllCallers()
    {
        SimDevice owner = makeOwner("Ann");
        InDevice in(*owner.home);
        const QByteArray networkApi = qgetenv("TANDREL_NETWORK_API_URL");
        qputenv("TANDREL_NETWORK_API_URL", closedBase("/api/").toUtf8());

        Messages said;
        auto page = std::make_unique<TandrelPageController>();
        said.watch(page.get());
        const int timers = m_time->source.pendingCount();
        page->open();
        page->tryAgain();
        page->updateList();
        const auto installs = [&] { return connectorCalls("/installtunnelservice").size(); };
        for (int attempt = 1; attempt <= TandrelPageController::kTunnelAttempts; ++attempt) {
            // Started, and waiting out its three seconds.
            QVERIFY2(waitUntil([&] { return installs() == attempt && m_time->source.pendingCount() == timers + 1; }),
                     qPrintable(QString::number(attempt)));
            QVERIFY(page->isReconnecting());
            QVERIFY(page->isLoading());
            m_time->advance(TandrelPageController::kTunnelSettleMs - 1);
            QCOMPARE(installs(), attempt);
            m_time->advance(1);
        }
        QVERIFY(waitUntil([&] { return !page->isReconnecting() && !page->isUpdating(); }));
        QCOMPARE(installs(), TandrelPageController::kTunnelAttempts);
        QCOMPARE(said.notices, QStringList{"Failed to start VPN"});
        QCOMPARE(page->listState(), TandrelPageController::ListState::vpnNotConnected);
        QVERIFY(connectorCalls("/installtunnelservice").first().endsWith(Utils::wgConfigFilePath(owner.tandrelID)));

        // "Try Again" once the server answers: the lists come.
        qputenv("TANDREL_NETWORK_API_URL", networkApi);
        runTask(page->tryAgain());
        settle(page.get());
        QCOMPARE(page->listState(), TandrelPageController::ListState::lists);
        QCOMPARE(said.notices, QStringList{"Failed to start VPN"});
        page.reset();
        quiesce();
    }

    // Switching makes the other network current everywhere: the store, the tunnel, the API
    // calls (which name the new network) and the page, which reloads for it.
    void switchingToAnotherNetwork()
    {
        SimDevice owner = makeOwner("Ann");
        InDevice in(*owner.home);
        const auto r = DevnetFixtures::registerCode();
        Devnet::createNetwork(m_fleet->server().store(), "Cabin", r.code);
        const TandrelSetupResponse cabin = DevnetFixtures::completePairing(r);
        Utils::saveCurrentTandrel(*AppState::userTandrelMap.get(owner.tandrelID));
        Tandrel cabinRecord = *AppState::userTandrelMap.get(*cabin.tandrelID);
        cabinRecord.friendlyName = "Cabin";
        Utils::saveTandrelForTandrelID(cabinRecord, *cabin.tandrelID);

        auto page = openPage();
        QCOMPARE(page->roleText(), QString("Home | Owner")); // the name the network was created with
        QVERIFY(TandrelNotificationListener::instance().isRunning);
        int changes = 0;
        QObject observer;
        NotificationCenter::shared().subscribe(NotificationName::currentTandrelWasChanged, &observer,
                                               [&](const std::any&) { ++changes; });
        const int installsBefore = connectorCalls("/installtunnelservice").size();

        QVERIFY(runTask(Utils::switchToTandrel(cabinRecord)));
        QCOMPARE(AppState::currentTandrelID(), cabin.tandrelID);
        QCOMPARE(Utils::getUserTandrelStoredData()->tandrelID, cabin.tandrelID);
        QCOMPARE(AppState::serverAddress, std::optional<QString>(*cabin.prefixIpv6 + "::1"));
        QCOMPARE(connectorCalls("/installtunnelservice").size(), installsBefore + 1);
        QVERIFY(connectorCalls("/installtunnelservice").last().endsWith(Utils::wgConfigFilePath(*cabin.tandrelID)));
        QVERIFY(connectorCalls("/uninstalltunnelservice").isEmpty()); // the home tunnel stays
        QVERIFY(TandrelNotificationListener::instance().isRunning);
        QVERIFY(waitUntil([&] { return changes == 1; }));

        // The page reloads for the new network, whose server lists this device alone.
        QVERIFY(waitUntil([&] { return page->roleText() == "Cabin | Owner"; }));
        settle(page.get());
        QCOMPARE(page->devices().size(), 1);
        QCOMPARE(page->devices().first().deviceID, cabin.deviceID);
        QCOMPARE(rowTexts(*page), QStringList{"You | Ann - Owner | 1 device"});
        const auto groups = runTask(ApiCaller::shared().getTandrelGroups());
        QVERIFY(groups && groups->groups.size() == 1);
        QCOMPARE(groups->groups.first().groupID, GroupUtils::getMyLocalUserGroupModel()->groupID);

        // Renaming stays on this device and falls back to the network ID when empty.
        QVERIFY(Utils::renameCurrentTandrel("Lake house"));
        QCOMPARE(AppState::userTandrelMap.get(*cabin.tandrelID)->friendlyName, std::optional<QString>("Lake house"));
        QCOMPARE(Utils::getUserTandrelStoredData()->displayName(), QString("Lake house"));
        QVERIFY(Utils::renameCurrentTandrel(""));
        QCOMPARE(AppState::userCurrentTandrel()->displayName(), *cabin.tandrelID);
        page.reset();
        quiesce();
    }

    void leaving_data()
    {
        QTest::addColumn<bool>("secondNetwork");
        QTest::addColumn<bool>("serverReachable");
        QTest::newRow("the only network") << false << true;
        QTest::newRow("one of two") << true << true;
        QTest::newRow("server unreachable") << false << false;
    }
    // Leaving tells the server when it can, and always leaves locally: the tunnel goes with its
    // configuration, and the next network becomes current or everything stored goes.
    void leaving()
    {
        QFETCH(bool, secondNetwork);
        QFETCH(bool, serverReachable);
        SimDevice owner = makeOwner("Ann");
        openOnce(owner);
        SimDevice bob = admit(owner, TandrelRole::member, "Bob");
        openOnce(bob);
        {
            InDevice in(*bob.home);
            std::optional<QString> cabin;
            if (secondNetwork) {
                const auto r = DevnetFixtures::registerCode();
                Devnet::createNetwork(m_fleet->server().store(), "Cabin", r.code);
                cabin = DevnetFixtures::completePairing(r).tandrelID;
                Utils::saveCurrentTandrel(*AppState::userTandrelMap.get(bob.tandrelID));
            }
            const QString config = Utils::wgConfigFilePath(bob.tandrelID);
            QVERIFY(QDir().mkpath(QFileInfo(config).path()));
            QVERIFY(QFile(config).open(QIODevice::WriteOnly));
            const QByteArray publicApi = qgetenv("TANDREL_PUBLIC_API_URL");
            if (!serverReachable)
                qputenv("TANDREL_PUBLIC_API_URL", closedBase().toUtf8());

            const Utils::LeaveOutcome outcome = runTask(Utils::leaveCurrentTandrel());
            qputenv("TANDREL_PUBLIC_API_URL", publicApi);
            QVERIFY(outcome.ran);
            QCOMPARE(outcome.serverAgreed, serverReachable);
            QCOMPARE(outcome.displayName, QString("Home"));
            QVERIFY(!QFile::exists(config));
            QVERIFY(connectorCalls("/uninstalltunnelservice").first().endsWith(Platform::tunnelName(bob.tandrelID)));
            QVERIFY(!AppState::userTandrelMap.contains(bob.tandrelID));
            if (secondNetwork) {
                QCOMPARE(AppState::currentTandrelID(), cabin);
                QCOMPARE(Utils::getUserTandrelStoredData()->tandrelID, cabin);
            } else {
                QVERIFY(!AppState::userCurrentTandrel());
                QVERIFY(!Utils::getFromSecureStore(StoreKeys::tandrelData));
                QVERIFY(!Utils::getFromSecureStore(StoreKeys::userTandrelMapKey));
            }
            quiesce();
        }
        // The network itself: Bob's device is gone only when the server heard of the leave.
        InDevice in(*owner.home);
        const auto list =
            runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse));
        QVERIFY(list.has_value());
        bool listed = false;
        for (const Device& d : list->devices)
            listed = listed || d.deviceID == bob.deviceID;
        QCOMPARE(listed, !serverReachable);
    }
};

QTEST_MAIN(TestMainPage)
#include "test_main_page.moc"
