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

QStringList idsOf(const QList<UserGroupModel>& users)
{
    QStringList ids;
    for (const UserGroupModel& u : users)
        ids.append(u.groupID.value_or(QString()));
    return ids;
}

QStringList namesOf(const QList<GroupMemberRow>& rows)
{
    QStringList names;
    for (const GroupMemberRow& r : rows)
        names.append(r.name);
    return names;
}

QStringList messages(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out.append(args.at(0).toString());
    return out;
}

// Points the in-network API at another server for one scope.
class NetworkApiAt {
public:
    explicit NetworkApiAt(const QString& base)
        : m_saved(qgetenv("TANDREL_NETWORK_API_URL"))
    {
        qputenv("TANDREL_NETWORK_API_URL", (base + "api/").toUtf8());
    }
    ~NetworkApiAt() { qputenv("TANDREL_NETWORK_API_URL", m_saved); }

private:
    QByteArray m_saved;
};

} // namespace

class TestGroupControllers : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevnetFleet> m_fleet;
    SimDevice m_alice, m_gina, m_bob, m_bobPhone, m_carol;
    QString m_aliceID, m_ginaID, m_bobID, m_carolID;
    QObject m_observer;
    int m_listUpdates = 0;

    QString myID() { return *GroupUtils::getMyLocalUserGroupModel()->groupID; }

    void refresh()
    {
        runTask(GroupUtils::refreshAllGroupsFromApi());
        settleSends();
    }

    // The offer a selection screen makes for another user known to the current device.
    UserGroupModel userRow(const QString& userGroupID)
    {
        const auto group = findGroup(GroupUtils::getAllGroups(), userGroupID);
        require(group && group->userGroupCreatorDeviceID, "user group in the list");
        return UserGroupModel::fromGroupModel(*group, "400", *group->userGroupCreatorDeviceID);
    }

    // A group made by the current device, opened from its list.
    GroupModel createGroup(const QString& name, const QStringList& memberIDs)
    {
        QList<UserGroupModel> members;
        for (const QString& id : memberIDs)
            members.append(userRow(id));
        const auto created = runTask(GroupUtils::createAndBroadcastTandrelGroup({}, {}, name, members));
        require(created.has_value(), "group created");
        settleSends();
        const auto opened = findGroup(GroupUtils::getAllGroups(), *created->groupID);
        require(opened && opened->groupCurvePrivateKey, "group opened");
        return *opened;
    }

    SimDevice& deviceOf(const QString& who)
    {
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
        const QList<std::pair<SimDevice*, QString>> devices = {
            {&m_alice, m_aliceID}, {&m_gina, m_ginaID}, {&m_bob, m_bobID}, {&m_bobPhone, m_bobID}, {&m_carol, m_carolID}};
        for (const auto& [device, userID] : devices) {
            InDevice in(*device->home);
            const auto listed = runTask(ApiCaller::shared().getTandrelGroups());
            QVERIFY(listed.has_value());
            const auto onServer = findGroup(listed->groups, groupID);
            QCOMPARE(onServer.has_value(), memberIDs.contains(userID));
            if (!onServer)
                continue;
            QCOMPARE(onServer->membersMap.keys(), memberIDs);
            refresh();
            const auto opened = findGroup(AppState::allGroups, groupID);
            QVERIFY2(opened && opened->groupAesPassword, qPrintable(device->deviceID));
            QCOMPARE(opened->groupName.value_or(QString()), name);
        }
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(5);
        NotificationCenter::shared().subscribe(NotificationName::groupListWasUpdated, &m_observer,
                                               [this](const std::any&) { ++m_listUpdates; });
        m_fleet->startServer();
        m_alice = m_fleet->makeOwnerUser("Alice");
        m_gina = m_fleet->admitUser(m_alice, TandrelRole::groupManager, "Gina");
        m_bob = m_fleet->admitUser(m_alice, TandrelRole::member, "Bob");
        m_bobPhone = m_fleet->admitUser(m_bob, TandrelRole::member, "Bob", true);
        m_carol = m_fleet->admitUser(m_alice, TandrelRole::member, "Carol");
        for (auto [device, id] : {std::pair{&m_alice, &m_aliceID}, {&m_gina, &m_ginaID}, {&m_bobPhone, &m_bobID},
                                  {&m_carol, &m_carolID}}) {
            InDevice in(*device->home);
            *id = myID();
        }
        {
            // Bob's laptop adds his phone to his user group, as his profile screen does.
            InDevice in(*m_bob.home);
            refresh();
            auto own = findGroup(AppState::allGroups, m_bobID);
            QVERIFY(own);
            runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse));
            for (const Device& d : AppState::deviceList->devices)
                if (d.deviceID == m_bobPhone.deviceID)
                    QVERIFY(runTask(GroupUtils::addDeviceToGroup(d, *own)));
            settleSends();
        }
        // Each refresh makes the users in one's list members of one's own user group, so the
        // owner's list ends up holding everyone.
        for (SimDevice* d : {&m_gina, &m_bob, &m_carol, &m_alice}) {
            InDevice in(*d->home);
            refresh();
        }
    }

    void cleanupTestCase()
    {
        m_fleet.reset();
        m_env.reset();
    }

    void newGroupOffersEveryoneButMe()
    {
        InDevice in(*m_alice.home);
        GroupListController controller;
        runTask(controller._updateList());
        QVERIFY(!controller.isLoading());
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
        QTest::newRow("spaces only, as typed") << "   " << true << "";
    }

    void createChecksNameAndSelection()
    {
        QFETCH(QString, name);
        QFETCH(bool, tick);
        QFETCH(QString, message);
        InDevice in(*m_alice.home);
        QStringList created;
        GroupListController controller([&](QString n, QList<UserGroupModel> selected) -> QCoro::Task<> {
            created.append(n + "|" + idsOf(selected).join(","));
            co_return;
        });
        runTask(controller._updateList());
        QSignalSpy snacks(&controller, &GroupListController::snackBarRequested);
        controller.setName(name);
        if (tick)
            controller.setSelected(controller.candidates().at(0), true);
        runTask(controller._onCreate());
        if (message.isEmpty()) {
            QCOMPARE(created, QStringList({name + "|" + m_ginaID}));
            QVERIFY(snacks.isEmpty());
            // The caller closes the screen; until then it stays locked.
            QVERIFY(!controller.createEnabled() && controller.isLoading());
            runTask(controller._onCreate());
            QCOMPARE(created.size(), 1);
        } else {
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
        QTest::newRow("unreadable") << "x7" << "Device";
    }

    void roleTextsAndUnknownMembers()
    {
        QFETCH(QString, permission);
        QFETCH(QString, roleText);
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
        group.membersMap.insert("groupX", entry("groupX", "Stranger", "400"));
        group.membersMap.insert("groupB", entry("groupB", "Ben", "400"));
        const QList<GroupModel> list = {userGroup("groupB", 0), group, userGroup("groupA", 2)};

        const QList<GroupMemberRow> rows = GroupRows::memberRows(group, list);
        QCOMPARE(namesOf(rows), QStringList({"Ann", "Ben"}));
        QCOMPARE(rows[0].roleText, roleText);
        QCOMPARE(rows[0].devices.size(), 2);
        QCOMPARE(rows[0].entry.groupID, std::optional<QString>("groupA"));
        QCOMPARE(rows[1].devices.size(), 0);
    }

    void detailsShowOnlyKnownMembersAndFollowTheList()
    {
        QString teamID;
        {
            InDevice in(*m_alice.home);
            teamID = *createGroup("Team", {m_ginaID, m_bobID}).groupID;
        }
        auto gina = std::make_unique<InDevice>(*m_gina.home);
        refresh();
        const auto team = findGroup(AppState::allGroups, teamID);
        QVERIFY(team);
        GroupDetailsController details(*team);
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
            refresh();
        }
        InDevice again(*m_gina.home);
        refresh();
        QVERIFY(waitUntil([&] { return details.rows().size() == 3; }));
        QCOMPARE(namesOf(details.rows()), QStringList({"Gina", "Bob", "Alice"}));
        QCOMPARE(details.rows()[1].devices.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestGroupControllers)
#include "test_group_controllers.moc"
