// The profile-and-devices, search and settings controllers against the in-process development
// network, with three users and five devices: Alice owns the network (her laptop and phone),
// Gina is a group manager, Bob a member with a laptop and a phone. Each device has its own
// keys, store and state; the connector is the stand-in that records its command lines.

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/timer_source.h"
#include "core/events/tandrel_event_processor.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/membership/device_removal.h"
#include "core/notify/app_notifier.h"
#include "core/records/tandrel_event.h"
#include "core/state/app_reset.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/store/base58.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"
#include "devnet/devnet_service.h"
#include "platform/connector.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/fake_connector.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "ui/screens/people/profile_and_devices_controller.h"
#include "ui/screens/people/search_devices_controller.h"
#include "ui/screens/settings/settings_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace DevnetFixtures;
using Category = SearchDevicesController::Category;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QStringList messages(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out.append(args.at(0).toString());
    return out;
}

QStringList titles(const QList<ProfileAndDevicesController::DeviceRow>& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out.append(r.title);
    return out;
}

QStringList userTexts(const QList<PeopleRows::UserRow>& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out.append(r.title + " | " + r.subtitle + " | " + r.trailingText);
    return out;
}

QStringList deviceTitles(const QList<SearchDevicesController::DeviceRow>& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out.append(r.title);
    return out;
}

QStringList groupTitles(const QList<SearchDevicesController::GroupRow>& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out.append(r.title);
    return out;
}

bool listed(const QList<Device>& devices, const QString& deviceID)
{
    for (const Device& d : devices)
        if (d.deviceID == deviceID)
            return true;
    return false;
}

} // namespace

class TestPeopleControllers : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevnetFleet> m_fleet;
    std::unique_ptr<FakeConnector> m_connector;
    SimDevice m_alice, m_alicePhone, m_gina, m_bob, m_bobPhone;
    QString m_aliceID, m_ginaID, m_bobID; // user groups
    QString m_teamID;                     // an ordinary group of Alice, Gina and Bob
    bool m_built = false;
    bool m_fresh = false; // the network is as init() made it

    // The case changes the network: the next one gets it afresh.
    void changesTheNetwork() { m_fresh = false; }
    // A stand-in with an empty record (the old one is gone first: it clears the environment).
    void freshConnector()
    {
        m_connector.reset();
        m_connector = std::make_unique<FakeConnector>(FAKE_CONNECTOR_BINARY, m_env->root());
    }

    QString myID() { return *GroupUtils::getMyLocalUserGroupModel()->groupID; }

    // What the main page has done by the time a person opens these screens: the device list
    // fetched and named, the groups refreshed.
    void look()
    {
        const auto& current = AppState::userCurrentTandrel();
        require(runTask(ApiCaller::shared().getDeviceList(current->tandrelSetupResponse)).has_value(), "device list");
        runTask(GroupUtils::refreshAllGroupsFromApi());
        settleSends();
    }

    // Another device of `first`'s user, admitted and added to the user group as the profile's
    // "Pair new" does.
    SimDevice ownDevice(SimDevice& first, const QString& fullName, const QString& nickname)
    {
        SimDevice d = m_fleet->admit(first, nickname, TandrelRole::owner);
        {
            InDevice in(*d.home);
            takeOwnUserGroup(fullName);
        }
        InDevice in(*first.home);
        look();
        auto own = findGroup(AppState::allGroups, myID());
        require(own.has_value(), "own user group listed");
        const auto device = Utils::getUserDeviceById(d.deviceID);
        require(device.has_value(), "new device listed");
        require(runTask(GroupUtils::addDeviceToGroup(*device, *own)), "device added to the user group");
        settleSends();
        return d;
    }

    GroupModel userGroup(const QString& groupID)
    {
        const auto group = findGroup(GroupUtils::getAllGroups(), groupID);
        require(group.has_value(), "user group listed");
        return *group;
    }

    // A profile screen's controller on the entered device, opened and settled.
    std::unique_ptr<ProfileAndDevicesController> openProfile(const QString& groupID)
    {
        auto c = std::make_unique<ProfileAndDevicesController>(userGroup(groupID));
        c->open();
        runTask(c->updateList());
        return c;
    }

    std::unique_ptr<SearchDevicesController> openSearch()
    {
        auto c = std::make_unique<SearchDevicesController>();
        runTask(c->updateList());
        return c;
    }

    SimDevice& device(const QString& who)
    {
        if (who == "alice")
            return m_alice;
        if (who == "alicePhone")
            return m_alicePhone;
        if (who == "gina")
            return m_gina;
        if (who == "bob")
            return m_bob;
        return m_bobPhone;
    }
    QString user(const QString& who)
    {
        if (who.startsWith("alice"))
            return m_aliceID;
        if (who == "gina")
            return m_ginaID;
        return m_bobID;
    }

    // The events queued for the entered device, as "{sender}:{type}".
    QStringList queuedEvents()
    {
        QStringList out;
        const auto events = runTask(ApiCaller::shared().getEventsList());
        if (!events)
            return out;
        for (const OJson& map : *events) {
            const QString from = QString::fromStdString(map.at("fromDeviceID").get<std::string>());
            const QString payload = QString::fromStdString(map.at("payload").get<std::string>());
            const auto opened = runTask(TandrelEventProcessor::decryptRawPayloadData(from, payload));
            if (opened)
                out.append(from + ":" + TandrelEvent::fromJson(*opened).type);
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(6);
        qputenv("TANDREL_DEVICE_PORT", QByteArray::number(freePort()));
        // Direct posts go to tunnel addresses that lead nowhere here.
        ApiCaller::transferTimeoutMs = 1500;
    }

    // The cases that change the network or a device's names ask for it afresh; the others share it.
    void init()
    {
        if (m_fresh)
            return;
        if (m_built) {
            for (SimDevice* d : {&m_alice, &m_alicePhone, &m_gina, &m_bob, &m_bobPhone}) {
                InDevice in(*d->home);
                runTask(TandrelNotificationListener::instance().stopServers());
            }
        }
        freshConnector();
        m_fleet->startServer();
        m_alice = m_fleet->makeOwnerUser("Alice");
        m_alicePhone = ownDevice(m_alice, "Alice", "Alice's phone");
        m_gina = m_fleet->admitUser(m_alice, TandrelRole::groupManager, "Gina");
        m_bob = m_fleet->admitUser(m_alice, TandrelRole::member, "Bob");
        m_bobPhone = ownDevice(m_bob, "Bob", "Bob's phone");
        for (auto [d, id] : {std::pair{&m_alice, &m_aliceID}, {&m_gina, &m_ginaID}, {&m_bob, &m_bobID}}) {
            InDevice in(*d->home);
            *id = myID();
        }
        {
            // Admitted users made their admitter a member of their user groups: the owner lists
            // them all, and puts them in a group together.
            InDevice in(*m_alice.home);
            look();
            QList<UserGroupModel> members;
            for (const QString& id : {m_ginaID, m_bobID}) {
                const GroupModel g = userGroup(id);
                members.append(UserGroupModel::fromGroupModel(g, "400", *g.userGroupCreatorDeviceID));
            }
            const auto team = runTask(GroupUtils::createAndBroadcastTandrelGroup({}, {}, "Team Blue", members));
            require(team.has_value(), "group created");
            m_teamID = *team->groupID;
            settleSends();
        }
        // Sharing a group makes its users members of each other's user groups at their next
        // refresh; the round after lists everyone everywhere.
        for (SimDevice* d : {&m_gina, &m_bob, &m_alice, &m_alicePhone, &m_gina, &m_bob, &m_bobPhone}) {
            InDevice in(*d->home);
            look();
            // Names other users' devices carry are sealed for their admitters: each device
            // names the five for itself, as a person would.
            for (const auto& [named, name] : {std::pair{&m_alice, QString("Alice's laptop")},
                                              {&m_alicePhone, QString("Alice's phone")},
                                              {&m_gina, QString("Gina's laptop")},
                                              {&m_bob, QString("Bob's laptop")},
                                              {&m_bobPhone, QString("Bob's phone")}})
                AppState::userSavedDeviceNamesMap.insert(named->deviceID, name);
            Utils::saveUserDeviceNames();
        }
        m_built = true;
        m_fresh = true;
    }

    void cleanupTestCase()
    {
        for (SimDevice* d : {&m_alice, &m_alicePhone, &m_gina, &m_bob, &m_bobPhone}) {
            if (!d->home)
                continue;
            InDevice in(*d->home);
            runTask(TandrelNotificationListener::instance().stopServers());
        }
        m_fleet->stopServer();
        m_connector.reset();
    }

    void optionsPerViewer_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QStringList>("userOptions");
        // Per device row of the profile, by its title: the options it offers.
        QTest::addColumn<QStringList>("deviceOptions");

        const QString all = "File transfer,Edit name,Copy address,Remove";
        const QString noRemove = "File transfer,Edit name,Copy address";
        const QString self = "Edit name,Copy address";
        QTest::newRow("owner, another user") << "alice" << "bob"
                                             << QStringList{"File transfer", "Promote", "Edit name", "Remove From Tandrel"}
                                             << QStringList{"Bob's laptop|" + all, "Bob's phone|" + all};
        QTest::newRow("owner, own profile") << "alice" << "alice"
                                            << QStringList{"File transfer", "Edit name", "Leave Tandrel"}
                                            << QStringList{"Alice's laptop|" + self, "Alice's phone|" + all};
        // The network owner's first device is never offered for removal.
        QTest::newRow("owner's second device, own profile")
            << "alicePhone" << "alice" << QStringList{"File transfer", "Edit name", "Leave Tandrel"}
            << QStringList{"Alice's laptop|" + noRemove, "Alice's phone|" + self};
        QTest::newRow("group manager, the owner") << "gina" << "alice"
                                                  << QStringList{"File transfer", "Promote", "Edit name"}
                                                  << QStringList{"Alice's laptop|" + noRemove, "Alice's phone|" + noRemove};
        QTest::newRow("group manager, a member") << "gina" << "bob"
                                                 << QStringList{"File transfer", "Promote", "Edit name", "Remove From Tandrel"}
                                                 << QStringList{"Bob's laptop|" + all, "Bob's phone|" + all};
        QTest::newRow("member, the owner") << "bob" << "alice" << QStringList{"File transfer", "Edit name"}
                                           << QStringList{"Alice's laptop|" + noRemove, "Alice's phone|" + noRemove};
        QTest::newRow("member, own profile") << "bob" << "bob"
                                             << QStringList{"File transfer", "Edit name", "Leave Tandrel"}
                                             << QStringList{"Bob's laptop|" + self, "Bob's phone|" + all};
        // An owner-role certificate from the member's laptop gives the phone no owner's rights.
        QTest::newRow("member's second device, another user")
            << "bobPhone" << "gina" << QStringList{"File transfer", "Edit name"}
            << QStringList{"Gina's laptop|" + noRemove};
    }
    // What each viewer is offered on a profile, and that the same rule governs the search.
    void optionsPerViewer()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, profile);
        QFETCH(QStringList, userOptions);
        QFETCH(QStringList, deviceOptions);
        InDevice in(*device(viewer).home);
        auto c = openProfile(user(profile));
        QCOMPARE(c->userOptions(), userOptions);
        QStringList offered;
        for (const auto& row : c->rows())
            offered.append(row.title + "|" + c->deviceOptions(row.device).join(','));
        offered.sort();
        deviceOptions.sort();
        QCOMPARE(offered, deviceOptions);
        QCOMPARE(c->isOwnProfile(), viewer.startsWith(profile));
        QCOMPARE(c->showsPairNew(), c->isOwnProfile());

        auto search = openSearch();
        for (const auto& row : c->rows()) {
            const bool profileRemoves = c->deviceOptions(row.device).contains("Remove");
            QCOMPARE(search->deviceOptions(row.device).contains("Remove"), profileRemoves);
        }
    }

    void search_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("excluded"); // unticked categories
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QStringList>("groups");

        const QStringList none;
        QTest::newRow("everything, as the owner")
            << "alice" << "" << none
            << QStringList{"You | Alice - Owner | 2 devices", "Gina | Member | 1 device", "Bob | Member | 2 devices"}
            << QStringList{"Alice's laptop", "Alice's phone", "Gina's laptop", "Bob's laptop", "Bob's phone"}
            << QStringList{"Team Blue"};
        QTest::newRow("part of a name, any case") << "alice" << "GIN" << none << QStringList{"Gina | Member | 1 device"}
                                                  << QStringList{"Gina's laptop"} << none;
        QTest::newRow("the inviter is the owner") << "bob" << "ali" << none
                                                  << QStringList{"Alice | Owner | 2 devices"}
                                                  << QStringList{"Alice's laptop", "Alice's phone"} << none;
        QTest::newRow("one's own row") << "gina" << "gina" << none << QStringList{"You | Gina - Group Manager | 1 device"}
                                       << QStringList{"Gina's laptop"} << none;
        QTest::newRow("saved name") << "gina" << "phone" << none << none << QStringList{"Alice's phone", "Bob's phone"}
                                    << none;
        QTest::newRow("group name") << "bob" << "blue" << none << none << none << QStringList{"Team Blue"};
        QTest::newRow("not trimmed") << "alice" << " gina" << none << none << none << none;
        QTest::newRow("devices unticked") << "alice" << "b" << QStringList{"devices"}
                                          << QStringList{"Bob | Member | 2 devices"} << none << QStringList{"Team Blue"};
        QTest::newRow("only groups") << "alice" << "" << QStringList{"users", "devices"} << none << none
                                     << QStringList{"Team Blue"};
    }
    // A query and the filter to the rows shown; an address query is checked below, as the
    // addresses differ per run.
    void search()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, query);
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, users);
        QFETCH(QStringList, devices);
        QFETCH(QStringList, groups);
        InDevice in(*device(viewer).home);
        auto c = openSearch();
        QVERIFY(!c->isLoading());
        QSignalSpy redraws(c.get(), &SearchDevicesController::changed);
        for (const QString& name : excluded)
            c->setIncluded(name == "users" ? Category::users : name == "devices" ? Category::devices : Category::groups,
                           false);
        c->setQuery(query);
        QCOMPARE(redraws.isEmpty(), query.isEmpty() && excluded.isEmpty());
        // Users come in the list's order, which follows the server's: compared as sets.
        QStringList shownUsers = userTexts(c->shownUsers());
        shownUsers.sort();
        users.sort();
        QCOMPARE(shownUsers, users);
        QStringList shown = deviceTitles(c->shownDevices());
        shown.sort();
        devices.sort();
        QCOMPARE(shown, devices);
        QCOMPARE(groupTitles(c->shownGroups()), groups);
        QCOMPARE(c->isIncluded(Category::devices), !excluded.contains("devices"));
    }

    // Part of a device's address finds it, in upper case too; the owner may remove it.
    void searchByAddress()
    {
        InDevice in(*m_alice.home);
        auto c = openSearch();
        const auto gina = Utils::getUserDeviceById(m_gina.deviceID);
        QVERIFY(gina && gina->ipv6 && gina->ipv6->size() > 8);
        const QString tail = gina->ipv6->right(6);
        for (const QString& query : {tail, tail.toUpper()}) {
            c->setQuery(query);
            QCOMPARE(deviceTitles(c->shownDevices()), QStringList{"Gina's laptop"});
            QCOMPARE(c->shownDevices().first().subtitle, *gina->ipv6);
        }
        QCOMPARE(c->deviceOptions(c->shownDevices().first().device), (QStringList{"Copy address", "Remove"}));
        QCOMPARE(SearchDevicesController::removeQuestion(c->shownDevices().first().device),
                 QString("Are you sure you want to remove 'Gina'?"));
    }

    // A device the server keeps: the failure text, nothing told, nothing changed anywhere.
    void refusedRemoval()
    {
        {
            InDevice in(*m_bob.home);
            auto c = openProfile(m_aliceID);
            QSignalSpy snacks(c.get(), &ProfileAndDevicesController::snackBarRequested);
            QSignalSpy progress(c.get(), &ProfileAndDevicesController::progressDismissed);
            Device phone;
            for (const auto& row : c->rows())
                if (row.device.deviceID == m_alicePhone.deviceID)
                    phone = row.device;
            QVERIFY(!phone.deviceID.isEmpty());
            // Not offered to a member; asked for anyway, the server says no.
            QVERIFY(!c->deviceOptions(phone).contains("Remove"));
            runTask(c->removeDevice(phone));
            QCOMPARE(messages(snacks), QStringList{"Failed to remove Alice's phone, please try again."});
            QCOMPARE(progress.size(), 1);
            QVERIFY(listed(AppState::deviceList->devices, m_alicePhone.deviceID));
            QVERIFY(titles(c->rows()).contains("Alice's phone"));
            settleSends();
        }
        InDevice in(*m_alicePhone.home);
        QVERIFY(runTask(ApiCaller::shared().deviceExistsInCurrentTandrel()));
        // Nobody was told: no removal notice waits for the phone.
        QVERIFY(!queuedEvents().join(' ').contains(":deviceRemoved"));
        QVERIFY(AppState::userCurrentTandrel().has_value());
    }

    // The owner removes Bob's phone: the server first, then it is gone from every list at once
    // and cannot be removed again; Bob's laptop hears of it, the phone is out.
    void removalLeavesTheLists()
    {
        changesTheNetwork();
        {
            InDevice in(*m_alice.home);
            auto c = openProfile(m_bobID);
            QSignalSpy snacks(c.get(), &ProfileAndDevicesController::snackBarRequested);
            QSignalSpy shown(c.get(), &ProfileAndDevicesController::progressShown);
            Device phone;
            for (const auto& row : c->rows())
                if (row.device.deviceID == m_bobPhone.deviceID)
                    phone = row.device;
            QVERIFY(c->deviceOptions(phone).contains("Remove"));
            runTask(c->removeDevice(phone));
            QCOMPARE(messages(shown), QStringList{"Removing device"});
            QCOMPARE(messages(snacks), QStringList{"Bob's phone removed successfully"});
            QCOMPARE(titles(c->rows()), QStringList{"Bob's laptop"});
            QVERIFY(!listed(AppState::deviceList->devices, m_bobPhone.deviceID));
            auto search = openSearch();
            search->setQuery("phone");
            QCOMPARE(deviceTitles(search->shownDevices()), QStringList{"Alice's phone"});
            search->setQuery("bob");
            QCOMPARE(userTexts(search->shownUsers()), QStringList{"Bob | Member | 1 device"});
            // A second try is refused by the server, and says so.
            runTask(c->removeDevice(phone));
            QCOMPARE(messages(snacks).last(), QString("Failed to remove Bob's phone, please try again."));
            // The search removes too, with the nickname in its messages; a user left without
            // devices counts none.
            QSignalSpy searchSnacks(search.get(), &SearchDevicesController::snackBarRequested);
            search->setQuery("gina");
            QCOMPARE(search->shownDevices().size(), 1);
            runTask(search->removeDevice(search->shownDevices().first().device));
            QCOMPARE(messages(searchSnacks), QStringList{"Gina removed successfully"});
            QCOMPARE(userTexts(search->shownUsers()), QStringList{"Gina | Member | 0 devices"});
            QVERIFY(search->shownDevices().isEmpty());
            settleSends();
        }
        {
            InDevice in(*m_bobPhone.home);
            QVERIFY(!runTask(ApiCaller::shared().deviceExistsInCurrentTandrel()));
        }
        InDevice in(*m_bob.home);
        QVERIFY(queuedEvents().contains(m_alice.deviceID + ":deviceRemoved"));
        look();
        QVERIFY(!listed(AppState::deviceList->devices, m_bobPhone.deviceID));
        auto c = openProfile(m_bobID);
        QCOMPARE(titles(c->rows()), QStringList{"Bob's laptop"});
    }

    // Removing a user takes every device of that user out, and only then says so; the screen
    // closes two seconds later.
    void removingAUser()
    {
        changesTheNetwork();
        ScopedManualTime time;
        {
            InDevice in(*m_gina.home);
            auto c = openProfile(m_bobID);
            QVERIFY(c->userOptions().contains("Remove From Tandrel"));
            QSignalSpy snacks(c.get(), &ProfileAndDevicesController::snackBarRequested);
            QSignalSpy closes(c.get(), &ProfileAndDevicesController::closeRequested);
            runTask(c->removeUser());
            QCOMPARE(messages(snacks), QStringList{"Bob removed successfully"});
            QVERIFY(!listed(AppState::deviceList->devices, m_bob.deviceID));
            QVERIFY(!listed(AppState::deviceList->devices, m_bobPhone.deviceID));
            time.advance(ProfileAndDevicesController::kCloseDelayMs - 1);
            QCOMPARE(closes.size(), 0);
            time.advance(1);
            QCOMPARE(closes.size(), 1);
            settleSends();
        }
        for (SimDevice* d : {&m_bob, &m_bobPhone}) {
            InDevice in(*d->home);
            QVERIFY(!runTask(ApiCaller::shared().deviceExistsInCurrentTandrel()));
        }
    }

    // Bob's laptop leaves from his own profile: his phone goes first, then the laptop leaves as
    // from the switcher (tunnel and configuration gone, no network left).
    void leavingFromOwnProfile()
    {
        freshConnector();
        changesTheNetwork();
        {
            InDevice in(*m_bob.home);
            const QString config = Utils::wgConfigFilePath(m_bob.tandrelID);
            QVERIFY(QDir().mkpath(QFileInfo(config).path()));
            QVERIFY(QFile(config).open(QIODevice::WriteOnly));
            auto c = openProfile(m_bobID);
            QVERIFY(!c->ownerCannotLeave());
            QSignalSpy left(c.get(), &ProfileAndDevicesController::leftTandrel);
            runTask(c->removeUser());
            QCOMPARE(messages(left), QStringList{"Left Tandrel Home successfully."}); // the name it was created with
            QVERIFY(!AppState::userCurrentTandrel());
            QVERIFY(!QFile::exists(config));
            QVERIFY(!m_connector->calls().filter("/uninstalltunnelservice").isEmpty());
        }
        {
            InDevice in(*m_bobPhone.home);
            QVERIFY(!runTask(ApiCaller::shared().deviceExistsInCurrentTandrel()));
        }
        InDevice in(*m_alice.home);
        look();
        QVERIFY(!listed(AppState::deviceList->devices, m_bob.deviceID));
        QVERIFY(!listed(AppState::deviceList->devices, m_bobPhone.deviceID));
        // The owner's own devices never leave this way: the dialog says so and nothing runs.
        auto c = openProfile(m_aliceID);
        QVERIFY(c->ownerCannotLeave());
        QSignalSpy snacks(c.get(), &ProfileAndDevicesController::snackBarRequested);
        QSignalSpy shown(c.get(), &ProfileAndDevicesController::progressShown);
        runTask(c->removeUser());
        QCOMPARE(messages(snacks), QStringList{ProfileAndDevicesController::ownerCannotLeaveText});
        QVERIFY(shown.isEmpty());
    }

    void renamingADevice_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a name") << "Desk" << true << "Desk";
        QTest::newRow("spaces around") << "  Desk  " << true << "Desk";
        QTest::newRow("empty") << "" << false << "Bob's phone";
        QTest::newRow("blank") << "   " << false << "Bob's phone";
    }
    // The name stays on this device, survives a restart of its store, and is never empty.
    void renamingADevice()
    {
        QFETCH(QString, typed);
        QFETCH(bool, stored);
        QFETCH(QString, shown);
        {
            InDevice in(*m_alice.home);
            auto c = openProfile(m_bobID);
            const auto row = std::find_if(c->rows().begin(), c->rows().end(),
                                          [&](const auto& r) { return r.device.deviceID == m_bobPhone.deviceID; });
            QVERIFY(row != c->rows().end());
            QCOMPARE(c->saveDeviceName(row->device, typed), stored);
            QVERIFY(titles(c->rows()).contains(shown));
        }
        InDevice in(*m_alice.home); // the store was closed and opened again
        AppState::userSavedDeviceNamesMap = {};
        auto c = openProfile(m_bobID);
        QVERIFY2(titles(c->rows()).contains(shown), qPrintable(titles(c->rows()).join(',')));
        auto search = openSearch();
        search->setQuery(shown.toLower());
        QCOMPARE(deviceTitles(search->shownDevices()), QStringList{shown});
        AppState::userSavedDeviceNamesMap.insert(m_bobPhone.deviceID, "Bob's phone");
        Utils::saveUserDeviceNames();
    }

    void renamingTheUser_data()
    {
        QTest::addColumn<QString>("renamer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("nameAfter");
        QTest::newRow("one's own name") << "gina" << "Group name updated successfully" << "Gina M.";
        // The server keeps a user group to its user: it takes another member's change without
        // applying it, and the screen says the rename failed.
        QTest::newRow("another user's name") << "alice" << "Failed to update group name. Please try again." << "Gina";
    }
    // Renaming the user is for everyone; the name at the top follows the field meanwhile.
    void renamingTheUser()
    {
        QFETCH(QString, renamer);
        QFETCH(QString, message);
        QFETCH(QString, nameAfter);
        changesTheNetwork();
        {
            InDevice in(*device(renamer).home);
            auto c = openProfile(m_ginaID);
            QSignalSpy snacks(c.get(), &ProfileAndDevicesController::snackBarRequested);
            c->setNameField("Gin");
            QCOMPARE(c->profileName(), QString("Gin"));
            runTask(c->saveGroupName("Gina M."));
            QCOMPARE(messages(snacks), QStringList{message});
            runTask(c->updateList());
            QCOMPARE(c->group().groupName, std::optional<QString>(nameAfter));
            // The same or an empty name asks nothing of the server.
            runTask(c->saveGroupName(c->group().groupName.value_or(QString())));
            runTask(c->saveGroupName(""));
            QCOMPARE(snacks.size(), 1);
            settleSends();
        }
        InDevice in(*m_bob.home);
        look();
        auto search = openSearch();
        search->setQuery("gina");
        QCOMPARE(userTexts(search->shownUsers()), QStringList{nameAfter + " | Member | 1 device"});
    }

    void pairNewCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("typed") << "tandrelnet://add/abcd-EFGH-1234" << true;
        QTest::newRow("nine characters") << "tandrelnet://add/abcd-EFGH" << false;
        QTest::newRow("web address") << "https://example.com/abcd-EFGH-1234" << false;
    }
    void pairNewCodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        InDevice in(*m_bob.home);
        auto c = openProfile(m_bobID);
        QSignalSpy names(c.get(), &ProfileAndDevicesController::deviceNameRequested);
        QSignalSpy snacks(c.get(), &ProfileAndDevicesController::snackBarRequested);
        c->processCode(text);
        QCOMPARE(names.size(), accepted ? 1 : 0);
        QCOMPARE(messages(snacks),
                 accepted ? QStringList() : QStringList{"This code does not seem to belong to Tandrel."});
    }

    // "Pair new" admits a device of one's own: it is listed at once, and looked at again twice,
    // three seconds apart.
    void pairNewAdmits()
    {
        changesTheNetwork();
        ScopedManualTime time;
        SimDevice tablet = m_fleet->newDevice();
        const Registration r = m_fleet->registerCode(tablet);
        {
            InDevice in(*m_bob.home);
            auto c = openProfile(m_bobID);
            QSignalSpy snacks(c.get(), &ProfileAndDevicesController::snackBarRequested);
            QSignalSpy reloads(c.get(), &ProfileAndDevicesController::changed);
            runTask(c->addDevice(r.code, "Bob's tablet"));
            QCOMPARE(messages(snacks), QStringList{"Device added successfully"});
            QVERIFY2(titles(c->rows()).contains("Bob's tablet"), qPrintable(titles(c->rows()).join(',')));
            const int before = reloads.size();
            time.advance(ProfileAndDevicesController::kReloadDelayMs);
            QVERIFY(waitUntil([&] { return reloads.size() > before; }));
            const int middle = reloads.size();
            time.advance(ProfileAndDevicesController::kReloadDelayMs);
            QVERIFY(waitUntil([&] { return reloads.size() > middle; }));
            settleSends();
        }
        m_fleet->completePairing(tablet, r);
        InDevice in(*m_bobPhone.home);
        look();
        auto c = openProfile(m_bobID);
        QCOMPARE(c->rows().size(), 3);
    }

    void settingsWithoutOwnGroup()
    {
        changesTheNetwork();
        InDevice in(*m_gina.home);
        // The server does not answer: the group cannot be loaded, the rest works.
        const QByteArray api = qgetenv("TANDREL_NETWORK_API_URL");
        qputenv("TANDREL_NETWORK_API_URL", QString("http://127.0.0.1:%1/api/").arg(freePort()).toUtf8());
        AppState::allGroups.clear();
        GroupUtils::saveAllGroups();
        SettingsController c;
        runTask(c.loadUserGroupModel());
        qputenv("TANDREL_NETWORK_API_URL", api);
        QVERIFY(!c.userGroupModel());
        QVERIFY(!c.isLoadingGroup());
        QCOMPARE(c.roleText(), QString("Home | Group Manager"));
        runTask(c.loadUserGroupModel());
        QVERIFY(c.userGroupModel());
        QCOMPARE(c.userGroupModel()->groupID, std::optional<QString>(m_ginaID));
    }

    // The full reset: the server hears first, then every network's tunnel and configuration go,
    // the store keeps nothing but the user's name, and the program ends four seconds later.
    void fullReset()
    {
        freshConnector();
        changesTheNetwork();
        ScopedManualTime time;
        std::optional<int> exitCode;
        Utils::setApplicationExit([&](int code) { exitCode = code; });
        InDevice in(*m_bob.home);
        QDir(QFileInfo(Utils::wgConfigFilePath("x")).path()).removeRecursively();
        // Bob also belongs to a network of his own, and one forgotten earlier left its file.
        const auto r = registerCode();
        Devnet::createNetwork(m_fleet->server().store(), "Cabin", r.code);
        const QString cabin = completePairing(r).tandrelID.value_or(QString());
        Utils::saveCurrentTandrel(*AppState::userTandrelMap.get(m_bob.tandrelID));
        QStringList files{Utils::wgConfigFilePath(m_bob.tandrelID), Utils::wgConfigFilePath(cabin),
                          Utils::wgConfigFilePath("forgotten")};
        for (const QString& f : files) {
            QVERIFY(QDir().mkpath(QFileInfo(f).path()));
            QVERIFY(QFile(f).open(QIODevice::WriteOnly));
        }

        SettingsController c;
        QSignalSpy done(&c, &SettingsController::resetServerStepDone);
        QSignalSpy notices(&c, &SettingsController::circularSnackBarRequested);
        runTask(c.reset());
        QCOMPARE(done.size(), 1);
        for (const QString& f : files)
            QVERIFY2(!QFile::exists(f), qPrintable(f));
        QStringList removed = m_connector->calls().filter("/uninstalltunnelservice");
        removed.sort();
        QStringList expected;
        for (const QString& id : {m_bob.tandrelID, cabin, QString("forgotten")})
            expected.append("/uninstalltunnelservice\t" + Platform::tunnelName(id));
        expected.sort();
        QCOMPARE(removed, expected);
        QCOMPARE(Utils::storage()->keys(), QStringList{Utils::base58EncodeString(StoreKeys::userFullNameKey)});
        QVERIFY(!AppState::userCurrentTandrel());
        QCOMPARE(Utils::readFromUserDefaults(), std::optional<bool>(false));
        QCOMPARE(messages(notices), QStringList{SettingsController::quittingMessage});

        time.advance(SettingsController::kQuitDelayMs - 1);
        QVERIFY(!exitCode);
        time.advance(1);
        QCOMPARE(exitCode, std::optional<int>(0));
        Utils::setApplicationExit(nullptr);
        Utils::saveToUserDefaults(true);
    }

    // The server has left Bob's device before the reset: the reset goes on locally anyway.
    void resetWhenTheServerRefuses()
    {
        changesTheNetwork();
        ScopedManualTime time;
        std::optional<int> exitCode;
        Utils::setApplicationExit([&](int code) { exitCode = code; });
        {
            InDevice in(*m_alice.home);
            QVERIFY(runTask(ApiCaller::shared().removeDevice(m_bobPhone.deviceID,
                                                             AppState::userCurrentTandrel()->tandrelSetupResponse)));
        }
        InDevice in(*m_bobPhone.home);
        SettingsController c;
        runTask(c.reset());
        QVERIFY(loggedText().contains("Reset: the server did not confirm"));
        QVERIFY(!AppState::userCurrentTandrel());
        time.advance(SettingsController::kQuitDelayMs);
        QCOMPARE(exitCode, std::optional<int>(0));
        Utils::setApplicationExit(nullptr);
        Utils::saveToUserDefaults(true);
    }

    // "Quit Tandrel" ends the program four seconds later even when the connector never returns.
    void quitWithAHangingConnector()
    {
        freshConnector();
        ScopedManualTime time;
        std::optional<int> exitCode;
        Utils::setApplicationExit([&](int code) { exitCode = code; });
        InDevice in(*m_gina.home);
        m_connector->hold();
        SettingsController c;
        QSignalSpy notices(&c, &SettingsController::circularSnackBarRequested);
        c.quit();
        QCOMPARE(messages(notices), QStringList{"Quitting the app"});
        // The connector was started and hangs.
        QVERIFY(waitUntil([&] { return m_connector->calls().size() == 1; }));
        QVERIFY(m_connector->calls().first().startsWith("/uninstalltunnelservice"));
        time.advance(SettingsController::kQuitDelayMs - 1);
        QVERIFY(!exitCode);
        time.advance(1);
        QCOMPARE(exitCode, std::optional<int>(0));
        QVERIFY(!Utils::isQuitScheduled());
        m_connector->release();
        Utils::setApplicationExit(nullptr);
    }
};

QTEST_MAIN(TestPeopleControllers)
#include "test_people_controllers.moc"
