// Groups kept in step between the devices of three users over the development network: an
// owner, a group manager and a member with two devices, each device with its own keys, store
// and state, taking turns in one process.

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/crypto/sealed_object.h"
#include "core/events/tandrel_event_processor.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_keys.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/json_compare.h"
#include "tests/support/run_task.h"
#include "tests/support/silent_port.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <stdexcept>
#include <vector>

using namespace Devnet;
using namespace DevnetFixtures;

namespace {

void settle() { settleSends(); }

} // namespace

class TestGroupsDevnet : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevnetFleet> m_fleet;
    QObject m_observer;
    int m_listUpdates = 0;

    SimDevice makeOwner(const QString& fullName) { return m_fleet->makeOwnerUser(fullName); }

    // A new user (`ownDevice` false) or another device of the admitting user (true).
    SimDevice admit(SimDevice& admitter, TandrelRole role, const QString& fullName, bool ownDevice = false)
    {
        return m_fleet->admitUser(admitter, role, fullName, ownDevice);
    }

    QString myID() { return *GroupUtils::getMyLocalUserGroupModel()->groupID; }

    // The row a selection screen offers for another user: that user's published user group.
    UserGroupModel userRow(const QString& userGroupID)
    {
        const auto group = runTask(GroupUtils::getGroupModelByID(userGroupID));
        require(group && group->userGroupCreatorDeviceID, "user group on the server");
        return UserGroupModel::fromGroupModel(*group, "400", *group->userGroupCreatorDeviceID);
    }

    // The events waiting for the current device, opened as it opens them: type and payload.
    QList<std::pair<QString, OJson>> queuedEvents()
    {
        QList<std::pair<QString, OJson>> opened;
        const auto maps = runTask(ApiCaller::shared().getEventsList());
        require(maps.has_value(), "event/list");
        for (const OJson& map : *maps) {
            const auto event = runTask(TandrelEventProcessor::decryptRawPayloadData(
                QString::fromStdString(map["fromDeviceID"].get<std::string>()),
                QString::fromStdString(map["payload"].get<std::string>())));
            require(event.has_value(), "sender key");
            const TandrelEvent e = TandrelEvent::fromJson(*event);
            opened.append({e.type, e.payload.value_or(OJson())});
        }
        return opened;
    }

    std::optional<GroupModel> refreshed(const QString& groupID)
    {
        require(runTask(GroupUtils::refreshAllGroupsFromApi()), "refresh");
        settle();
        return findGroup(AppState::allGroups, groupID);
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(4);
        NotificationCenter::shared().subscribe(NotificationName::groupListWasUpdated, &m_observer,
                                               [this](const std::any&) { ++m_listUpdates; });
        m_fleet->startServer();
    }

    void cleanupTestCase()
    {
        m_fleet.reset();
        m_env.reset();
    }

    void groupLifeAcrossThreeUsers()
    {
        SimDevice alice = makeOwner("Alice");
        SimDevice gina = admit(alice, TandrelRole::groupManager, "Gina");
        SimDevice bob = admit(alice, TandrelRole::member, "Bob");
        SimDevice bobPhone = admit(bob, TandrelRole::member, "Bob's phone", true);

        QString aliceID, ginaID, bobID;
        {
            InDevice in(*gina.home);
            ginaID = myID();
        }
        {
            InDevice in(*bobPhone.home);
            bobID = myID();
        }
        {
            // The phone took over Bob's user group; Bob's laptop adds the phone to it.
            InDevice in(*bob.home);
            QCOMPARE(myID(), bobID);
            auto own = refreshed(bobID);
            QVERIFY(own && own->groupCurvePrivateKey);
            QCOMPARE(own->deviceList.size(), 1);
            runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse));
            const auto phone = *std::find_if(AppState::deviceList->devices.begin(), AppState::deviceList->devices.end(),
                                             [&](const Device& d) { return d.deviceID == bobPhone.deviceID; });
            QVERIFY(runTask(GroupUtils::addDeviceToGroup(phone, *own)));
            settle();
        }
        {
            InDevice in(*bobPhone.home);
            const auto own = refreshed(bobID);
            QVERIFY(own);
            QStringList devices;
            for (const Device& d : own->deviceList)
                devices.append(d.deviceID);
            QCOMPARE(devices, QStringList({bob.deviceID, bobPhone.deviceID}));
            // Told as a device of the changed user group with the plain join (the record itself
            // goes to the devices the sender's list knew before the change).
            const auto events = queuedEvents();
            QCOMPARE(events.size(), 1);
            QCOMPARE(events[0].first, QString("joinGroup"));
            JCOMPARE(events[0].second, OJson::parse(R"({"nothing":"nothing"})"));
        }

        // Alice creates a group and adds both others in a row on the same opened record.
        QString teamID;
        {
            InDevice in(*alice.home);
            aliceID = myID();
            // The users who made Alice a member are in her list, with their devices.
            QVERIFY(refreshed(ginaID) && refreshed(bobID));
            const auto created = runTask(GroupUtils::createAndBroadcastTandrelGroup({}, {}, "Team", {}));
            QVERIFY(created);
            teamID = *created->groupID;
            settle();
            auto team = findGroup(GroupUtils::getAllGroups(), teamID);
            QVERIFY(team && team->groupCurvePrivateKey);
            QVERIFY(runTask(GroupUtils::addMembersToGroup(*team, {userRow(ginaID), userRow(bobID)})));
            settle();
            // Both are in what the server holds, and in the content with plain permissions.
            const auto onServer = runTask(ApiCaller::shared().getTandrelGroupByID(teamID));
            QCOMPARE(onServer->membersMap.keys(), QStringList({aliceID, ginaID, bobID}));
            const auto opened = refreshed(teamID);
            QVERIFY(opened);
            QCOMPARE(opened->membersMap.keys(), QStringList({aliceID, ginaID, bobID}));
            for (const QString& id : {ginaID, bobID})
                QCOMPARE(opened->membersMap.get(id)->permission, QString("400"));
            QCOMPARE(opened->membersMap.get(aliceID)->permission, QString("700"));
            // A second add of the same user is refused.
            GroupModel again = *opened;
            QVERIFY(!runTask(GroupUtils::addMemberToGroup(again, userRow(bobID))));
        }
        // Every member device opens it and sees its name.
        for (SimDevice* d : {&gina, &bob, &bobPhone}) {
            InDevice in(*d->home);
            bool told = false;
            for (const auto& [type, payload] : queuedEvents())
                told = told || (type == "joinGroup" && payload.value("groupID", "") == teamID.toStdString());
            QVERIFY2(told, qPrintable(d->deviceID));
            const auto team = refreshed(teamID);
            QVERIFY2(team, qPrintable(d->deviceID));
            QCOMPARE(team->groupName, std::optional<QString>("Team"));
            QVERIFY(team->groupAesPassword && team->groupCurvePrivateKey);
        }
        {
            InDevice in(*alice.home);
            auto team = refreshed(teamID);
            QVERIFY(runTask(GroupUtils::updateGroupName(*team, "Team Blue")));
            settle();
            QCOMPARE(refreshed(teamID)->groupName, std::optional<QString>("Team Blue"));
        }
        for (SimDevice* d : {&gina, &bob, &bobPhone}) {
            InDevice in(*d->home);
            const auto team = refreshed(teamID);
            QVERIFY2(team, qPrintable(d->deviceID));
            QCOMPARE(team->groupName, std::optional<QString>("Team Blue"));
            // The renamed content holds no private key; the member's entry gives it back.
            QVERIFY(team->groupCurvePrivateKey);
        }
        {
            InDevice in(*alice.home);
            auto team = refreshed(teamID);
            QVERIFY(runTask(GroupUtils::removeUserGroupFromMembers(*team, userRow(bobID))));
            settle();
            // A user who is not a member: nothing to do.
            auto current = refreshed(teamID);
            QVERIFY(runTask(GroupUtils::removeUserGroupFromMembers(*current, userRow(bobID))));
            QCOMPARE(current->membersMap.keys(), QStringList({aliceID, ginaID}));
        }
        for (SimDevice* d : {&bob, &bobPhone}) {
            InDevice in(*d->home);
            QVERIFY(!refreshed(teamID));
        }
        {
            InDevice in(*gina.home);
            QCOMPARE(refreshed(teamID)->membersMap.keys(), QStringList({aliceID, ginaID}));
        }
        {
            InDevice in(*alice.home);
            QVERIFY(runTask(GroupUtils::removeGroupFromTandrel(*refreshed(teamID))));
            QVERIFY(!refreshed(teamID));
        }
        {
            InDevice in(*gina.home);
            const int before = m_listUpdates;
            QVERIFY(!refreshed(teamID));
            // Gina's list still holds user groups, so the refresh tells the screens.
            QCOMPARE(m_listUpdates, before + 1);
            QVERIFY(findGroup(AppState::allGroups, ginaID));
            // Sharing a group made the others members of Gina's user group on the server.
            const auto own = runTask(ApiCaller::shared().getTandrelGroupByID(ginaID));
            QVERIFY(own->membersMap.contains(aliceID) && own->membersMap.contains(bobID));
        }
        {
            // Deleting a user group takes that user's devices out of the network.
            InDevice in(*alice.home);
            const auto ginaGroup = refreshed(ginaID);
            QVERIFY(ginaGroup);
            QCOMPARE(ginaGroup->deviceList.size(), 1);
            QVERIFY(runTask(GroupUtils::removeGroupFromTandrel(*ginaGroup)));
            QVERIFY(!runTask(Utils::getUpdatedDeviceById(gina.deviceID)));
            QVERIFY(!refreshed(ginaID));
        }
        {
            InDevice in(*gina.home);
            QVERIFY(!runTask(ApiCaller::shared().deviceExistsInCurrentTandrel()));
        }
    }

    // Members whose devices are offline: each event posted straight to a device gives up on
    // its own after a few seconds and all go out side by side, so the change is done in about
    // one such wait, not one per device and each the whole transfer timeout. The queued copies
    // still reach every member.
    void anAnswerMergedBeforeIsNotMergedAgain()
    {
        SimDevice olga = makeOwner("Olga");
        QString olgaID;
        QList<GroupModel> merged;
        QByteArray answer;
        {
            InDevice in(*olga.home);
            olgaID = myID();
            QVERIFY(refreshed(olgaID));
            answer = GroupUtils::mergedAnswerHash();
            QVERIFY(!answer.isEmpty());
            merged = AppState::allGroups;
            const auto stored = Utils::getFromSecureStore(StoreKeys::allChatsKey2);
            const int updates = m_listUpdates;

            // The same answer again: the list is the very one the last merge left, and the
            // screens still hear that the list was refreshed.
            QVERIFY(runTask(GroupUtils::refreshAllGroupsFromApi()));
            settle();
            QCOMPARE(m_listUpdates, updates + 1);
            QCOMPARE(GroupUtils::mergedAnswerHash(), answer);
            QVERIFY(AppState::allGroups.isSharedWith(merged));
            QCOMPARE(Utils::getFromSecureStore(StoreKeys::allChatsKey2), stored);

            // A change of the list here: the next answer is merged again, though it is the same.
            GroupModel own = *findGroup(AppState::allGroups, olgaID);
            own.miliUnixtime = "1";
            QVERIFY(GroupUtils::updateToAllGroups(own));
            QVERIFY(GroupUtils::mergedAnswerHash().isEmpty());
            QVERIFY(refreshed(olgaID));
            QCOMPARE(GroupUtils::mergedAnswerHash(), answer);
            QVERIFY(!AppState::allGroups.isSharedWith(merged));
            merged = AppState::allGroups;
        }
        // A change on the server: a new user makes Olga a member of its user group.
        SimDevice nina = admit(olga, TandrelRole::member, "Nina");
        QString ninaID;
        {
            InDevice in(*nina.home);
            ninaID = myID();
        }
        {
            InDevice in(*olga.home);
            QVERIFY(refreshed(ninaID));
            QVERIFY(!GroupUtils::mergedAnswerHash().isEmpty());
            QVERIFY(GroupUtils::mergedAnswerHash() != answer);
        }
    }

    void changesDoNotWaitForOfflineDevicesOneByOne()
    {
        m_fleet->stopServer();
        m_fleet->startServer();
        SimDevice alice = makeOwner("Alice");
        std::vector<SimDevice> members;
        for (const char* name : {"Bob", "Carol", "Dan"})
            members.push_back(admit(alice, TandrelRole::member, name));

        QStringList memberIDs;
        for (SimDevice& m : members) {
            InDevice member(*m.home);
            memberIDs.append(myID());
        }
        InDevice in(*alice.home);
        QString teamID;
        for (const QString& id : memberIDs)
            QVERIFY(refreshed(id));
        const auto created = runTask(GroupUtils::createAndBroadcastTandrelGroup({}, {}, "Team", {}));
        QVERIFY(created);
        teamID = *created->groupID;
        settle();
        auto team = findGroup(GroupUtils::getAllGroups(), teamID);
        QVERIFY(team);
        QList<UserGroupModel> rows;
        for (const QString& id : memberIDs)
            rows.append(userRow(id));
        QVERIFY(runTask(GroupUtils::addMembersToGroup(*team, rows)));
        settle();

        // From here on the endpoint counts as started, so events also go straight to the
        // devices, whose addresses lead to a port that never answers.
        SilentPort silent;
        const QByteArray devicePort = qgetenv("TANDREL_DEVICE_PORT");
        qputenv("TANDREL_DEVICE_PORT", QByteArray::number(silent.port()));
        const int transferTimeout = ApiCaller::transferTimeoutMs;
        const int directTimeout = TandrelNotificationListener::directEventTimeoutMs;
        ApiCaller::transferTimeoutMs = 10'000;
        TandrelNotificationListener::directEventTimeoutMs = 1'000;
        auto restore = qScopeGuard([&] {
            TandrelNotificationListener::instance().isRunning = false;
            ApiCaller::transferTimeoutMs = transferTimeout;
            TandrelNotificationListener::directEventTimeoutMs = directTimeout;
            qputenv("TANDREL_DEVICE_PORT", devicePort);
        });
        runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse));
        for (Device& d : AppState::deviceList->devices)
            if (d.deviceID != alice.deviceID)
                d.ipv6 = "::1";
        TandrelNotificationListener::instance().isRunning = true;

        auto renamed = refreshed(teamID);
        QVERIFY(renamed);
        const auto queued = [&](const SimDevice& m) { return m_fleet->server().store().eventsFor(m.deviceID).size(); };
        QList<qsizetype> queuedBefore;
        for (const SimDevice& m : members)
            queuedBefore.append(queued(m));
        const qsizetype logBefore = loggedText().size();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runTask(GroupUtils::updateGroupName(*renamed, "Team Blue")));
        const qint64 took = clock.elapsed();
        qInfo("a rename told 3 members whose devices never answer in %lld ms", took);
        // Every member's device was tried directly, and each try gave up.
        const QString logged = loggedText().mid(logBefore);
        for (const SimDevice& m : members)
            QVERIFY2(logged.contains("Failed to send event to device " + m.deviceID), qPrintable(logged));
        QVERIFY2(took < ApiCaller::transferTimeoutMs, qPrintable(QString::number(took)));
        // The copy queued for each of them is what reaches them.
        for (size_t i = 0; i < members.size(); ++i)
            QCOMPARE(queued(members[i]), queuedBefore[qsizetype(i)] + 1);
    }
};

QTEST_GUILESS_MAIN(TestGroupsDevnet)
#include "test_groups_devnet.moc"
