// The group screens' controllers against the in-process development network, with the users
// a network has: an owner (Alice), a group manager (Gina), a member with two devices (Bob) and
// another member (Carol), each device with its own keys, store and state.

#include "core/api/api_caller.h"
#include "core/common/timer_source.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_env.h"
#include "ui/screens/groups/add_participants_controller.h"
#include "ui/screens/groups/group_details_controller.h"
#include "ui/screens/groups/group_list_controller.h"
#include "ui/screens/groups/group_rows.h"
#include "ui/screens/groups/manage_group_controller.h"

#include <QSignalSpy>
#include <QTest>

using namespace DevnetFixtures;

namespace {

// Drives the group screens' controllers against a development network of five simulated devices:
// an owner, a group manager, Bob on a laptop and a phone, and Carol. initTestCase builds the
// users, records each user group ID and refreshes every device so the owner's list holds everyone.
// Each slot enters one device's home with InDevice, makes groups through createGroup or the
// controllers, and checks snack bar texts, member rows and the server's member lists. Slots share
// the fleet and run in declaration order, so groups from earlier slots stay in every list. Some
// slots point the API at a scripted server that answers 500 to every request.
QStringList idsOf(const QList<UserGroupModel>& users)
{
    QStringList ids;
    // A user without a group ID adds an empty string, so each position in the result matches the
    // same position in the input.
    for (const UserGroupModel& u : users)
        ids.append(u.groupID.value_or(QString()));
    return ids;
}

QStringList namesOf(const QList<GroupMemberRow>& rows)
{
    QStringList names;
    // Names keep the rows' order, so comparing these lists also checks the order in which rows are
    // shown.
    for (const GroupMemberRow& r : rows)
        names.append(r.name);
    return names;
}

QStringList messages(const QSignalSpy& spy)
{
    QStringList out;
    // Each spied signal used here carries its text as its first argument, so one emission gives
    // one message.
    for (const QList<QVariant>& args : spy)
        out.append(args.at(0).toString());
    return out;
}

// Points the in-network API at another server for one scope.
class NetworkApiAt {
public:
    // The old value is read before it is overwritten, so the destructor can put it back.
    explicit NetworkApiAt(const QString& base)
        : m_saved(qgetenv("TANDREL_NETWORK_API_URL"))
    {
        // The base is expected to end in a slash; adding "api/" makes a call to
        // group/content/update reach the scripted server as the path /api/group/content/update.
        qputenv("TANDREL_NETWORK_API_URL", (base + "api/").toUtf8());
    }
    // Putting the saved value back at scope end sends later calls to the development network
    // again.
    ~NetworkApiAt() { qputenv("TANDREL_NETWORK_API_URL", m_saved); }

private:
    QByteArray m_saved;
};

} // namespace

// Slots share one fleet and its devices, so state left behind by one slot is seen by the next.
class TestGroupControllers : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    // Built with five devices, one for each SimDevice member; it is destroyed before m_env in
    // cleanupTestCase.
    std::unique_ptr<DevnetFleet> m_fleet;
    // Each device has its own home; entering it with InDevice makes calls run as that device.
    SimDevice m_alice, m_gina, m_bob, m_bobPhone, m_carol;
    // Bob's laptop and phone share one user, so only one ID is kept for both of them.
    QString m_aliceID, m_ginaID, m_bobID, m_carolID;
    // Owns the groupListWasUpdated subscription that counts into m_listUpdates.
    QObject m_observer;
    // Only aScreenClosedMidChangeIsLeftAlone reads this, to wait until a list update arrives after
    // its controller is gone.
    int m_listUpdates = 0;

    // Dereferences the optional ID, so a device must be entered and must have its own user group.
    QString myID() { return *GroupUtils::getMyLocalUserGroupModel()->groupID; }

    void refresh()
    {
        // settleSends after the refresh lets this device's outgoing sends finish before another
        // device acts.
        runTask(GroupUtils::refreshAllGroupsFromApi());
        settleSends();
    }

    // The offer a selection screen makes for another user known to the current device.
    UserGroupModel userRow(const QString& userGroupID)
    {
        const auto group = findGroup(GroupUtils::getAllGroups(), userGroupID);
        // Stops the test when the user's group is not in this device's list or has no creator
        // device.
        require(group && group->userGroupCreatorDeviceID, "user group in the list");
        // "400" is the member permission, which the role table maps to "Member" and which every
        // candidate on the create screen carries.
        return UserGroupModel::fromGroupModel(*group, "400", *group->userGroupCreatorDeviceID);
    }

    // A group made by the current device, opened from its list.
    GroupModel createGroup(const QString& name, const QStringList& memberIDs)
    {
        QList<UserGroupModel> members;
        for (const QString& id : memberIDs)
            members.append(userRow(id));
        // Runs with this device entered; the two leading empty arguments are passed as the create
        // call expects.
        const auto created = runTask(GroupUtils::createAndBroadcastTandrelGroup({}, {}, name, members));
        require(created.has_value(), "group created");
        settleSends();
        // The group is read back from the device's list rather than taken from the create result,
        // and it must hold its private key before callers use it.
        const auto opened = findGroup(GroupUtils::getAllGroups(), *created->groupID);
        require(opened && opened->groupCurvePrivateKey, "group opened");
        return *opened;
    }

    SimDevice& deviceOf(const QString& who)
    {
        // Any name not matched below, a misspelt one included, returns Carol's device.
        if (who == "alice")
            return m_alice;
        if (who == "gina")
            return m_gina;
        if (who == "bob")
            return m_bob;
        if (who == "bobPhone")
            return m_bobPhone;
        return m_carol;
    }

    // Every device's own "group/list", fetched as that device, holds the group exactly when the
    // device's user is a member, with those members; opened there it carries `name`.
    void expectEveryonesList(const QString& groupID, const QString& name, const QStringList& memberIDs)
    {
        // Bob appears twice, once for each device, so both must list the group under his one user
        // ID.
        const QList<std::pair<SimDevice*, QString>> devices = {
            {&m_alice, m_aliceID}, {&m_gina, m_ginaID}, {&m_bob, m_bobID}, {&m_bobPhone, m_bobID}, {&m_carol, m_carolID}};
        for (const auto& [device, userID] : devices) {
            InDevice in(*device->home);
            // This is the server's answer as this device, taken before any local refresh.
            const auto listed = runTask(ApiCaller::shared().getTandrelGroups());
            QVERIFY(listed.has_value());
            const auto onServer = findGroup(listed->groups, groupID);
            // A device lists the group exactly when its user is in memberIDs; Carol, for example,
            // must not see a group made only with Gina and Bob.
            QCOMPARE(onServer.has_value(), memberIDs.contains(userID));
            if (!onServer)
                continue;
            // Callers pass memberIDs in the order the server's map returns its keys, since the
            // comparison also checks order.
            QCOMPARE(onServer->membersMap.keys(), memberIDs);
            // A refresh awaits all it sends.
            runTask(GroupUtils::refreshAllGroupsFromApi());
            const auto opened = findGroup(AppState::allGroups, groupID);
            // groupAesPassword must be set once the group is opened; the device ID is printed when
            // it is not.
            QVERIFY2(opened && opened->groupAesPassword, qPrintable(device->deviceID));
            QCOMPARE(opened->groupName.value_or(QString()), name);
        }
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(5);
        // Subscribing before any device acts means every list update is counted.
        NotificationCenter::shared().subscribe(NotificationName::groupListWasUpdated, &m_observer,
                                               [this](const std::any&) { ++m_listUpdates; });
        m_fleet->startServer();
        m_alice = m_fleet->makeOwnerUser("Alice");
        // Gina, Bob and Carol are admitted from Alice's device; the phone is admitted from Bob's
        // laptop.
        m_gina = m_fleet->admitUser(m_alice, TandrelRole::groupManager, "Gina");
        m_bob = m_fleet->admitUser(m_alice, TandrelRole::member, "Bob");
        m_bobPhone = m_fleet->admitUser(m_bob, TandrelRole::member, "Bob", true);
        m_carol = m_fleet->admitUser(m_alice, TandrelRole::member, "Carol");
        // Bob's ID is read on his phone, which shares his user with the laptop.
        for (auto [device, id] : {std::pair{&m_alice, &m_aliceID}, {&m_gina, &m_ginaID}, {&m_bobPhone, &m_bobID},
                                  {&m_carol, &m_carolID}}) {
            InDevice in(*device->home);
            *id = myID();
        }
        {
            // Bob's laptop puts his phone into his user group.
            InDevice in(*m_bob.home);
            // Runs on the laptop with the phone's device ID, so both devices end up in Bob's user
            // group.
            addToOwnUserGroup(m_bobPhone.deviceID);
        }
        // Each refresh makes the users in one's list members of one's own user group, so the
        // owner's list ends up holding everyone.
        for (SimDevice* d : {&m_gina, &m_bob, &m_carol, &m_alice}) {
            InDevice in(*d->home);
            // Alice refreshes last, so her refresh comes after everyone else's.
            refresh();
        }
    }

    void cleanupTestCase()
    {
        // The fleet goes before the environment, the reverse of the order they were made in.
        m_fleet.reset();
        m_env.reset();
    }

    void newGroupOffersEveryoneButMe()
    {
        InDevice in(*m_alice.home);
        GroupListController controller;
        // The candidates stay empty until the list is loaded, so each slot awaits this first.
        runTask(controller._updateList());
        QVERIFY(!controller.isLoading());
        // Alice herself is left out; the others come in the order Gina, Bob, Carol, which later
        // slots rely on when they tick by index.
        QCOMPARE(idsOf(controller.candidates()), QStringList({m_ginaID, m_bobID, m_carolID}));
        for (const UserGroupModel& c : controller.candidates())
            QCOMPARE(c.permission, QString("400"));
        // Bob is one user with both of his devices.
        QCOMPARE(controller.candidates().at(1).deviceList.size(), 2);
    }

    void createChecksNameAndSelection_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("message"); // empty: the create action runs

        QTest::newRow("empty name") << "" << true << "Please enter a group name";
        QTest::newRow("empty name, nothing ticked") << "" << false << "Please enter a group name";
        QTest::newRow("nothing ticked") << "Team" << false << "Please select at least one item";
        // The name is checked as typed and not trimmed, so three spaces count as a name and
        // creation goes ahead.
        QTest::newRow("spaces only, as typed") << "   " << true << "";
    }

    void createChecksNameAndSelection()
    {
        QFETCH(QString, name);
        QFETCH(bool, tick);
        QFETCH(QString, message);
        InDevice in(*m_alice.home);
        QStringList created;
        // A create action passed in replaces the real one; it only records "name|ids" for each
        // call.
        GroupListController controller([&](QString n, QList<UserGroupModel> selected) -> QCoro::Task<> {
            created.append(n + "|" + idsOf(selected).join(","));
            co_return;
        });
        runTask(controller._updateList());
        QSignalSpy snacks(&controller, &GroupListController::snackBarRequested);
        controller.setName(name);
        // Index 0 is Gina, so a run that creates records the name, a bar and Gina's ID.
        if (tick)
            controller.setSelected(controller.candidates().at(0), true);
        runTask(controller._onCreate());
        if (message.isEmpty()) {
            QCOMPARE(created, QStringList({name + "|" + m_ginaID}));
            QVERIFY(snacks.isEmpty());
            // The caller closes the screen; until then it stays locked.
            QVERIFY(!controller.createEnabled() && controller.isLoading());
            // A second create while the screen is locked must not call the action again, so only
            // one record stays.
            runTask(controller._onCreate());
            QCOMPARE(created.size(), 1);
        } else {
            // The name is checked before the selection, so an empty name with nothing ticked gives
            // only the name message.
            QCOMPARE(messages(snacks), QStringList({message}));
            QVERIFY(created.isEmpty());
            QVERIFY(controller.createEnabled() && !controller.isLoading());
        }
    }

    void tickOrderAndUntick()
    {
        InDevice in(*m_alice.home);
        GroupListController controller;
        runTask(controller._updateList());
        const UserGroupModel gina = controller.candidates().at(0);
        const UserGroupModel carol = controller.candidates().at(2);
        controller.setSelected(carol, true);
        controller.setSelected(gina, true);
        // Ticking Carol again neither adds her twice nor moves her, so the selection keeps
        // first-tick order: Carol, then Gina.
        controller.setSelected(carol, true);
        QCOMPARE(idsOf(controller.selected()), QStringList({m_carolID, m_ginaID}));
        QVERIFY(controller.isSelected(gina));
        controller.setSelected(carol, false);
        controller.setSelected(gina, false);
        QVERIFY(controller.selected().isEmpty());
        QVERIFY(!controller.isSelected(gina));
    }

    void roleTextsAndUnknownMembers_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::addColumn<QString>("roleText");
        QTest::newRow("creator") << "700" << "Owner";
        QTest::newRow("admin") << "600" << "Group Manager";
        QTest::newRow("member") << "400" << "Member";
        QTest::newRow("user") << "100" << "User";
        QTest::newRow("device") << "000" << "Device";
        // A permission that cannot be read falls back to the same text as "000".
        QTest::newRow("unreadable") << "x7" << "Device";
    }

    void roleTextsAndUnknownMembers()
    {
        QFETCH(QString, permission);
        QFETCH(QString, roleText);
        // Builds a user group with the given number of devices and a creator device "dev-"
        // followed by the ID.
        auto userGroup = [](const QString& id, int devices) {
            GroupModel g;
            g.groupID = id;
            g.userGroupCreatorDeviceID = "dev-" + id;
            for (int i = 0; i < devices; ++i) {
                Device d;
                d.deviceID = QString("%1-%2").arg(id).arg(i);
                g.deviceList.append(d);
            }
            return g;
        };
        // The member entry names the same creator device as its user group.
        auto entry = [](const QString& id, const QString& name, const QString& p) {
            UserGroupModel e;
            e.groupID = id;
            e.groupName = name;
            e.permission = p;
            e.userGroupCreatorDeviceID = "dev-" + id;
            return e;
        };
        GroupModel group;
        group.groupID = "groupTeam";
        group.membersMap.insert("groupA", entry("groupA", "Ann", permission));
        // Stranger has no user group in the list below, so no row is made for him.
        group.membersMap.insert("groupX", entry("groupX", "Stranger", "400"));
        group.membersMap.insert("groupB", entry("groupB", "Ben", "400"));
        // The list holds Ben's user group before Ann's, yet the rows come out Ann then Ben, so row
        // order does not follow the list.
        const QList<GroupModel> list = {userGroup("groupB", 0), group, userGroup("groupA", 2)};

        const QList<GroupMemberRow> rows = GroupRows::memberRows(group, list);
        QCOMPARE(namesOf(rows), QStringList({"Ann", "Ben"}));
        QCOMPARE(rows[0].roleText, roleText);
        // Ann's row takes the two devices of her user group from the list.
        QCOMPARE(rows[0].devices.size(), 2);
        QCOMPARE(rows[0].entry.groupID, std::optional<QString>("groupA"));
        // Ben's user group has no devices, and his row still appears with none.
        QCOMPARE(rows[1].devices.size(), 0);
    }

    void detailsShowOnlyKnownMembersAndFollowTheList()
    {
        QString teamID;
        {
            InDevice in(*m_alice.home);
            teamID = *createGroup("Team", {m_ginaID, m_bobID}).groupID;
        }
        // Held by a pointer so Gina's scope can end before Bob's opens, while the details
        // controller lives on.
        auto gina = std::make_unique<InDevice>(*m_gina.home);
        refresh();
        const auto team = findGroup(AppState::allGroups, teamID);
        QVERIFY(team);
        GroupDetailsController details(*team);
        // The rows are read only after open has run to its end.
        runTask(details.open());
        QCOMPARE(details.displayedGroup().groupName, std::optional<QString>("Team"));
        // Gina has never shared a group with Bob: his user group is not in her list yet.
        // Member order: the creator's entry goes in after the members it was made with.
        QCOMPARE(namesOf(details.rows()), QStringList({"Gina", "Alice"}));
        QCOMPARE(details.rows()[0].roleText, QString("Member"));
        QCOMPARE(details.rows()[1].roleText, QString("Owner"));
        gina.reset();
        {
            // Bob's next refresh makes Gina a member of his user group.
            InDevice bob(*m_bob.home);
            // Bob's refresh adds Gina to his user group, which is the step her list was missing.
            refresh();
        }
        InDevice again(*m_gina.home);
        refresh();
        // The controller follows the list without being opened again, so the test polls until the
        // third row appears.
        QVERIFY(waitUntil([&] { return details.rows().size() == 3; }));
        QCOMPARE(namesOf(details.rows()), QStringList({"Gina", "Bob", "Alice"}));
        // Bob's row shows both of his devices, laptop and phone.
        QCOMPARE(details.rows()[1].devices.size(), 2);
    }

    void renameSendsOnlyANewName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // empty: nothing is sent and nothing is said
        QTest::newRow("unchanged") << "Names" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("new, refused") << "Names 2" << "Failed to update group name. Please try again.";
    }

    void renameSendsOnlyANewName()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        InDevice in(*m_alice.home);
        // Static, so one group serves all three data rows; its name stays "Names" because the only
        // rename tried is refused.
        static std::optional<GroupModel> group;
        if (!group)
            group = createGroup("Names", {m_ginaID});
        // Every request gets a 500 error, so any rename that is sent fails.
        ScriptedHttpServer server([](const ScriptedHttpServer::Request&) {
            return ScriptedHttpServer::Answer{500, R"({"error":1,"msg":"refused"})"};
        });
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Calls made inside this slot go to the scripted server until the guard leaves scope.
        NetworkApiAt at(server.baseUrl());

        ManageGroupController manage(*group);
        manage.open();
        QCOMPARE(manage.name(), QString("Names"));
        QSignalSpy snacks(&manage, &ManageGroupController::snackBarRequested);
        QSignalSpy progress(&manage, &ManageGroupController::progressShown);
        QSignalSpy dismissed(&manage, &ManageGroupController::progressDismissed);
        manage.setName(name);
        runTask(manage.save());
        QStringList paths;
        for (const auto& r : server.requests())
            paths.append(QString::fromUtf8(r.path));
        if (message.isEmpty()) {
            // An unchanged or empty name is not sent at all, so the server sees no request.
            QVERIFY(paths.isEmpty());
            QVERIFY(snacks.isEmpty() && progress.isEmpty());
        } else {
            QCOMPARE(paths, QStringList({"/api/group/content/update"}));
            QCOMPARE(messages(snacks), QStringList({message}));
            QCOMPARE(messages(progress), QStringList({"Updating group name..."}));
            QCOMPARE(dismissed.count(), 1);
            // The failed rename changed nothing this device keeps.
            QCOMPARE(findGroup(GroupUtils::getAllGroups(), *group->groupID)->groupName,
                     std::optional<QString>("Names"));
        }
    }

    void changesRefusedByTheServerSayWhy_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("remove") << "remove" << "Failed to remove Gina from group. Please try again.";
        QTest::newRow("leave") << "leave" << "Failed to remove Alice from group. Please try again.";
        QTest::newRow("add") << "add" << "Failed to add participants. Please try again.";
    }

    void changesRefusedByTheServerSayWhy()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        InDevice in(*m_alice.home);
        // A new group for each row, named after the change, so the leave question can be checked
        // word for word.
        const GroupModel group = createGroup("Refused " + change, {m_ginaID});
        ScriptedHttpServer server([](const ScriptedHttpServer::Request&) {
            return ScriptedHttpServer::Answer{500, R"({"error":1,"msg":"refused"})"};
        });
        QVERIFY(server.listen(QHostAddress::LocalHost));
        NetworkApiAt at(server.baseUrl());

        std::unique_ptr<GroupScreenController> controller;
        if (change == "leave") {
            auto details = std::make_unique<GroupDetailsController>(group);
            runTask(details->open());
            // The question quotes the group's name, which here is "Refused leave".
            QCOMPARE(*details->leaveQuestion(),
                     QString("Are you sure you want to leave 'Refused leave'? \n this action cannot be undone."));
            controller = std::move(details);
        } else {
            auto manage = std::make_unique<ManageGroupController>(group);
            manage->open();
            controller = std::move(manage);
        }
        QSignalSpy snacks(controller.get(), &GroupScreenController::snackBarRequested);
        QSignalSpy dismissed(controller.get(), &GroupScreenController::progressDismissed);
        QSignalSpy closes(controller.get(), &GroupScreenController::closeRequested);
        // A details controller gives null here, so the remove and add paths and the row check
        // below apply only to the manage screen.
        auto* manage = qobject_cast<ManageGroupController*>(controller.get());
        if (change == "remove") {
            // Row 0 is Gina, which is why the message names her.
            runTask(manage->confirmRemove(manage->rows().at(0).entry));
        } else if (change == "leave") {
            // Alice leaves her own group, so the message names Alice.
            runTask(static_cast<GroupDetailsController*>(controller.get())->confirmLeave());
        } else {
            QSignalSpy finished(manage, &ManageGroupController::addParticipantsFinished);
            runTask(manage->addParticipants({userRow(m_bobID)}));
            // The finished signal is sent even though the addition failed.
            QCOMPARE(finished.count(), 1);
        }
        QCOMPARE(messages(snacks), QStringList({message}));
        if (change != "add")
            QCOMPARE(dismissed.count(), 1);
        // A refused change keeps the screen open.
        QVERIFY(closes.isEmpty());
        if (manage)
            QCOMPARE(namesOf(manage->rows()), QStringList({"Gina", "Alice"}));
    }

    void twoParticipantsAddedInOneGo()
    {
        InDevice in(*m_alice.home);
        const GroupModel group = createGroup("Pair", {m_ginaID});
        ManageGroupController manage(group);
        manage.open();
        QSignalSpy snacks(&manage, &ManageGroupController::snackBarRequested);
        QSignalSpy finished(&manage, &ManageGroupController::addParticipantsFinished);
        // The add callback checks this guard, so it does nothing once the manage screen is gone.
        QPointer<ManageGroupController> guard(&manage);
        AddParticipantsController add(*manage.workingGroup(), [guard](QList<UserGroupModel> selected) -> QCoro::Task<> {
            if (guard)
                co_await guard->addParticipants(selected);
        });
        add.open();
        // Gina and Alice are already in the group, so only Bob and Carol are offered.
        QCOMPARE(idsOf(add.candidates()), QStringList({m_bobID, m_carolID}));
        QSignalSpy addSnacks(&add, &AddParticipantsController::snackBarRequested);
        runTask(add._onAdd());
        QCOMPARE(messages(addSnacks), QStringList({"Please select at least one item to add."}));
        // Carol is ticked before Bob, and both the rows and the server list them in that order
        // after the existing members.
        add.setSelected(add.candidates().at(1), true);
        add.setSelected(add.candidates().at(0), true);
        runTask(add._onAdd());
        // A successful add leaves the add screen locked.
        QVERIFY(!add.createEnabled() && add.isLoading());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(messages(snacks), QStringList({"Participants added successfully"}));
        QCOMPARE(namesOf(manage.rows()), QStringList({"Gina", "Alice", "Carol", "Bob"}));
        const auto onServer = runTask(ApiCaller::shared().getTandrelGroupByID(*group.groupID));
        QCOMPARE(onServer->membersMap.keys(), QStringList({m_ginaID, m_aliceID, m_carolID, m_bobID}));
        // Everyone known is in now.
        AddParticipantsController none(*manage.workingGroup(), {});
        none.open();
        // All four users are members now, so no one is left to offer.
        QVERIFY(none.candidates().isEmpty());
    }

    void aFailedAdditionShowsTheGroupAsTheServerHasIt()
    {
        InDevice in(*m_alice.home);
        const GroupModel group = createGroup("Partial", {m_ginaID});
        ManageGroupController manage(group);
        manage.open();
        QSignalSpy snacks(&manage, &ManageGroupController::snackBarRequested);
        // A user whose key is missing cannot be given the group's password.
        UserGroupModel keyless = userRow(m_bobID);
        // Without Bob's public key the group's password cannot be sealed for him, so his part of
        // the addition fails.
        keyless.groupCurvePublicKey.reset();
        runTask(manage.addParticipants({keyless, userRow(m_carolID)}));
        QCOMPARE(messages(snacks), QStringList({"Failed to add participants. Please try again."}));
        // Carol's addition went through, and the rows show the group as the server holds it rather
        // than as it was asked for.
        QCOMPARE(namesOf(manage.rows()), QStringList({"Gina", "Alice", "Carol"}));
        const auto onServer = runTask(ApiCaller::shared().getTandrelGroupByID(*group.groupID));
        QCOMPARE(onServer->membersMap.keys(), QStringList({m_ginaID, m_aliceID, m_carolID}));
    }

    void leavingWaitsHalfASecondAndClosesASecondAfter()
    {
        QString groupID;
        {
            InDevice in(*m_alice.home);
            groupID = *createGroup("Leavers", {m_ginaID, m_bobID}).groupID;
        }
        {
            InDevice in(*m_bob.home);
            refresh();
            GroupDetailsController details(*findGroup(AppState::allGroups, groupID));
            runTask(details.open());
            QCOMPARE(*details.leaveQuestion(),
                     QString("Are you sure you want to leave 'Leavers'? \n this action cannot be undone."));
            // Timers follow this manual clock, so each step below moves time by hand.
            ScopedManualTime time;
            QSignalSpy progress(&details, &GroupDetailsController::progressShown);
            QSignalSpy snacks(&details, &GroupDetailsController::snackBarRequested);
            QSignalSpy closes(&details, &GroupDetailsController::closeRequested);
            // The leave is not awaited here; the time steps below drive its delays.
            details.confirmLeave();
            // One millisecond before the remove delay ends, no progress is shown yet.
            time.advance(GroupScreenController::kRemoveDelayMs - 1);
            QVERIFY(progress.isEmpty());
            time.advance(1);
            QCOMPARE(messages(progress), QStringList({"Removing User"}));
            // The server's answer arrives on its own time, so the test polls for the snack bar.
            QVERIFY(waitUntil([&] { return !snacks.isEmpty(); }));
            QCOMPARE(messages(snacks), QStringList({"Bob removed successfully"}));
            // The close is counted from the success message; one millisecond short, nothing
            // closes.
            time.advance(GroupDetailsController::kCloseAfterLeaveMs - 1);
            QVERIFY(closes.isEmpty());
            time.advance(1);
            QCOMPARE(closes.count(), 1);
            settleSends();
        }
        // Bob has left, so neither of his devices lists the group any more.
        expectEveryonesList(groupID, "Leavers", {m_ginaID, m_aliceID});
    }

    void aScreenClosedMidChangeIsLeftAlone()
    {
        InDevice in(*m_alice.home);
        const GroupModel group = createGroup("Closing", {m_ginaID, m_bobID});
        auto manage = std::make_unique<ManageGroupController>(group);
        manage->open();
        ScopedManualTime time;
        QSignalSpy progress(manage.get(), &ManageGroupController::progressShown);
        // Row 1 is Bob, since members come in the order Gina, Bob, then the creator.
        manage->confirmRemove(manage->rows().at(1).entry);
        time.advance(GroupScreenController::kRemoveDelayMs);
        QCOMPARE(messages(progress), QStringList({"Removing User"}));
        // The server call is on its way when the screen goes.
        manage.reset();
        const int updates = m_listUpdates;
        // The list update still arrives after the screen is gone.
        QVERIFY(waitUntil([&] { return m_listUpdates > updates; }));
        const auto onServer = runTask(ApiCaller::shared().getTandrelGroupByID(*group.groupID));
        // The server still carries out the removal of Bob.
        QCOMPARE(onServer->membersMap.keys(), QStringList({m_ginaID, m_aliceID}));
        settleSends();
    }

    // The owner makes a group with two others, renames it, removes one and adds another, all
    // through the screens' controllers; every user's own list follows each step.
    void ownersChangesReachEveryMembersList()
    {
        QString groupID;
        {
            InDevice in(*m_alice.home);
            GroupListController create;
            runTask(create._updateList());
            QSignalSpy closed(&create, &GroupListController::closeWithMessage);
            create.setName("Garden");
            // Indexes 0 and 1 are Gina and Bob.
            create.setSelected(create.candidates().at(0), true);
            create.setSelected(create.candidates().at(1), true);
            runTask(create._onCreate());
            QCOMPARE(closed.count(), 1);
            QCOMPARE(closed[0][0].toString(), QString("Group created successfully"));
            // The second argument of closeWithMessage is the new group's ID.
            groupID = closed[0][1].toString();
            QVERIFY(groupID.startsWith("group"));
            settleSends();
        }
        expectEveryonesList(groupID, "Garden", {m_ginaID, m_bobID, m_aliceID});

        // Kept in an optional so Alice's scope can end before each expectEveryonesList, which
        // enters every device itself, and open again afterwards.
        std::optional<InDevice> alice;
        alice.emplace(*m_alice.home);
        refresh();
        ManageGroupController manage(*findGroup(AppState::allGroups, groupID));
        manage.open();
        QSignalSpy snacks(&manage, &ManageGroupController::snackBarRequested);
        manage.setName("Garden Club");
        runTask(manage.save());
        QCOMPARE(messages(snacks), QStringList({"Group name updated successfully"}));
        settleSends();
        alice.reset();
        expectEveryonesList(groupID, "Garden Club", {m_ginaID, m_bobID, m_aliceID});

        alice.emplace(*m_alice.home);
        // The member order is Gina, Bob, Alice, so index 1 must be Bob before he is removed.
        QCOMPARE(manage.rows().at(1).name, QString("Bob"));
        runTask(manage.confirmRemove(manage.rows().at(1).entry));
        QCOMPARE(messages(snacks).last(), QString("Bob removed successfully"));
        QCOMPARE(namesOf(manage.rows()), QStringList({"Gina", "Alice"}));
        settleSends();
        alice.reset();
        expectEveryonesList(groupID, "Garden Club", {m_ginaID, m_aliceID});

        alice.emplace(*m_alice.home);
        AddParticipantsController add(*manage.workingGroup(), [&manage](QList<UserGroupModel> s) -> QCoro::Task<> {
            co_await manage.addParticipants(s);
        });
        add.open();
        // Bob is offered again after his removal, together with Carol.
        QCOMPARE(idsOf(add.candidates()), QStringList({m_bobID, m_carolID}));
        // Index 1 is Carol, the only one added here.
        add.setSelected(add.candidates().at(1), true);
        runTask(add._onAdd());
        QCOMPARE(messages(snacks).last(), QString("Participants added successfully"));
        QCOMPARE(namesOf(manage.rows()), QStringList({"Gina", "Alice", "Carol"}));
        settleSends();
        alice.reset();
        expectEveryonesList(groupID, "Garden Club", {m_ginaID, m_aliceID, m_carolID});
        // Alice is entered again so her device is current when add and manage, declared after this
        // optional, are destroyed before it.
        alice.emplace(*m_alice.home);
    }
};

// Builds main around a QCoreApplication rather than a GUI application.
QTEST_GUILESS_MAIN(TestGroupControllers)
#include "test_group_controllers.moc"
