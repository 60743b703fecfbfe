// The own user group, the group list kept on the device and the groups this device creates,
// without a server.

#include "core/common/work_pool.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/curve.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/random_code.h"
#include "core/groups/group_changes.h"
#include "core/groups/group_keys.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/state/app_state.h"
#include "core/state/device_names.h"
#include "core/state/names.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "tests/support/run_task.h"
#include "tests/support/devnet_fixtures.h"
#include "tests/support/test_env.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Makes tandrelID the current network with deviceID as this device, then writes friendlyName onto
// the current record. The default empty QString leaves the network unnamed, which the roleText row
// that falls back to the ID relies on.
void makeCurrent(const QString& tandrelID, const QString& deviceID, const QString& friendlyName = QString())
{
    TandrelSetupResponse setup;
    setup.deviceID = deviceID;
    setup.tandrelID = tandrelID;
    QVERIFY(Utils::saveCurrentTandrelWithTandrelSetupResponse(setup));
    Tandrel record = *AppState::userCurrentTandrel();
    record.friendlyName = friendlyName;
    AppState::setUserCurrentTandrel(record);
}

// Builds a Device whose only set field is its ID; every other member keeps its default.
Device device(const QString& id)
{
    Device d;
    d.deviceID = id;
    return d;
}

// The stored group list of the current network, as written.
QList<GroupModel> storedGroups(const QString& tandrelID)
{
    // Reads the raw allChatsKey2 record, an object keyed by network ID, and parses each stored
    // record with GroupModel::fromJson without opening any content. A missing record and a network
    // with no entry both give an empty list, so a caller cannot tell an unwritten list from an
    // empty one.
    const auto stored = Utils::readJsonRecord(StoreKeys::allChatsKey2);
    QList<GroupModel> groups;
    if (stored && stored->contains(tandrelID.toStdString()))
        for (const auto& record : (*stored)[tandrelID.toStdString()])
            groups.append(GroupModel::fromJson(record));
    return groups;
}

} // namespace

// Tests of the own user group, the stored group list, merging received groups, group creation and
// device names. Each slot gets a fresh TestEnv, and init opens its store.
class TestGroupList : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnv>();
        // The store is opened before any test body runs, because makeCurrent and the group reads
        // and writes go through it.
        m_env->openStore();
    }

    void cleanup()
    {
        // Clears the per-network own-user-group cache before the environment goes, so no later
        // test finds a user group that an earlier one made for the same network ID.
        AppState::myUserGroupModelByTandrelMap.clear();
        m_env.reset();
    }

    // With no network current there is no own user group. Once there is one, the first call
    // creates it, takes this device's row from the cached AppState::deviceList, and keeps it in
    // the store, so later calls return the same group.
    void ownUserGroupIsCreatedOnceAndKept()
    {
        QVERIFY(!GroupUtils::getMyLocalUserGroupModel()); // no current network
        makeCurrent("net1", "devA");
        DeviceList list;
        // devB comes first and devA second; only devA, the current device, ends up in the own
        // group's device list below.
        list.devices = {device("devB"), device("devA")};
        AppState::deviceList = list;

        const auto own = GroupUtils::getMyLocalUserGroupModel();
        QVERIFY(own && own->groupID && own->groupID->startsWith("group"));
        // 37 characters: the five of the "group" prefix plus a 32-character random part.
        QCOMPARE(own->groupID->size(), 37);
        // "My Devices" is the name while AppState::userFullName is still unknown; on the second
        // network below, the user's name takes its place.
        QCOMPARE(own->groupName, std::optional<QString>("My Devices"));
        QCOMPARE(own->permission, QString("700"));
        QCOMPARE(own->userGroupCreatorDeviceID, std::optional<QString>("devA"));
        QCOMPARE(own->deviceList.size(), 1);
        QCOMPARE(own->deviceList[0].deviceID, QString("devA"));
        // The group lists itself as its only member and its only admin, keyed by its own group ID.
        QCOMPARE(own->membersMap.keys(), QStringList{*own->groupID});
        QCOMPARE(own->adminsMap.keys(), QStringList{*own->groupID});
        // The sealed content opens with the group's own AES password and carries the same curve
        // private key as the model.
        const auto opened = GroupUtils::openGroupContent(*own->groupContent, *own->groupAesPassword);
        QVERIFY(opened);
        QCOMPARE(opened->groupCurvePrivateKey, own->groupCurvePrivateKey);

        // Read back from the store once memory has forgotten it: the same group, not a new one.
        AppState::myLocalUserGroupModel.reset();
        // Both in-memory copies are dropped, the current one and the one kept per network, so only
        // the store can supply the group to the next call.
        AppState::myUserGroupModelByTandrelMap.clear();
        QCOMPARE(GroupUtils::getMyLocalUserGroupModel()->groupID, own->groupID);

        // Another network gets its own, named after the user once the name is known.
        AppState::userFullName = "Alice";
        makeCurrent("net2", "devA2");
        const auto second = GroupUtils::getMyLocalUserGroupModel();
        // A different group ID shows that each network gets its own user group rather than sharing
        // net1's.
        QVERIFY(second && second->groupID != own->groupID);
        QCOMPARE(second->groupName, std::optional<QString>("Alice"));
        QVERIFY(second->deviceList.isEmpty()); // not in the cached list
    }

    void textsUnderTheOwnUserGroupPassword()
    {
        // With no current network there is no own user group, hence no password to encrypt under,
        // and the result is empty.
        QVERIFY(!GroupUtils::encryptWithMyUserGroupAESPassword("Laptop"));
        makeCurrent("net1", "devA");
        const auto sealed = GroupUtils::encryptWithMyUserGroupAESPassword("Laptop");
        QVERIFY(sealed && *sealed != "Laptop");
        QCOMPARE(GroupUtils::decryptWithWithMyUserGroupAESPassword(*sealed), std::optional<QString>("Laptop"));
        // The sealed text is plain Utils::encryptText output under the own group's
        // groupAesPassword, so anyone holding that password can open it directly.
        QCOMPARE(Utils::decryptText(*sealed, *GroupUtils::getMyLocalUserGroupModel()->groupAesPassword),
                 std::optional<QString>("Laptop"));
        // Text under another password does not open.
        QVERIFY(!GroupUtils::decryptWithWithMyUserGroupAESPassword(
            *Utils::encryptText("Laptop", Utils::generateRandomCode(32))));
    }

    // The public copy drops all four secret fields, and none of their texts appears anywhere in
    // its JSON. The secrets can be reached only through the member entry and the sealed content.
    void publicCopyCarriesNoSecretOutsideItsContent()
    {
        makeCurrent("net1", "devA");
        const UserGroupModel own = *GroupUtils::getMyLocalUserGroupModel();
        const auto pub = GroupUtils::getMyPublicGroupModel();
        QVERIFY(pub);
        QVERIFY(!pub->groupAesPassword && !pub->groupCurvePrivateKey && !pub->adminAesPassword
                && !pub->adminCurvePrivateKey);
        const QString publicText = QString::fromStdString(pub->toJson().dump());
        for (const QString& secret : {*own.groupAesPassword, *own.groupCurvePrivateKey, *own.adminAesPassword,
                                      *own.adminCurvePrivateKey})
            QVERIFY(!publicText.contains(secret));

        // My entry gives the password back to my user group's private key only.
        const UserGroupModel* mine = pub->membersMap.get(*own.groupID);
        QVERIFY(mine);
        // The own model holds "700", but its entry in the public copy's member map reads "400".
        QCOMPARE(mine->permission, QString("400"));
        // The entry opens with the user group's curve private key and yields the group AES
        // password, which in turn opens the content.
        const auto keys = GroupUtils::openMemberEntry(*pub, *mine, *own.groupCurvePrivateKey);
        QVERIFY(keys);
        QCOMPARE(keys->groupAesPassword, *own.groupAesPassword);
        const auto opened = GroupUtils::openGroupContent(*pub->groupContent, *own.groupAesPassword);
        QVERIFY(opened);
        QCOMPARE(opened->groupCurvePrivateKey, own.groupCurvePrivateKey);
        // The content carries no admin AES password. Its admin curve private key is itself
        // encrypted under adminAesPassword, as the next line checks by decrypting it.
        QVERIFY(!opened->adminAesPassword);
        QCOMPARE(Utils::decryptText(*opened->adminCurvePrivateKey, *own.adminAesPassword), own.adminCurvePrivateKey);
    }

    // Device devB takes over a user group created on devA, given that group's AES password and its
    // sealed content.
    void adoptingTheAdmittingDevicesUserGroup()
    {
        makeCurrent("net1", "devB");
        const UserGroupModel alice = DevnetFixtures::freshUserGroup("Alice", "devA");
        const QString content = *GroupUtils::sealGroupContent(alice, *alice.groupAesPassword);
        // A random password does not open the content, so the replacement is refused.
        QVERIFY(!GroupUtils::replaceMyLocalUserGroupModel(Utils::generateRandomCode(32), content));
        QVERIFY(GroupUtils::replaceMyLocalUserGroupModel(*alice.groupAesPassword, content));
        const auto own = GroupUtils::getMyLocalUserGroupModel();
        QCOMPARE(own->groupID, alice.groupID);
        // The adopted group keeps "700" and devA as its creator, although the current device is
        // devB.
        QCOMPARE(own->permission, QString("700"));
        QCOMPARE(own->userGroupCreatorDeviceID, std::optional<QString>("devA"));
        QCOMPARE(own->groupCurvePrivateKey, alice.groupCurvePrivateKey);
        // It is what the store holds for the network now.
        AppState::myLocalUserGroupModel.reset();
        // After the in-memory copy is dropped the lookup still finds Alice's group, so the
        // replacement was also written to the store for net1.
        QCOMPARE(GroupUtils::getMyLocalUserGroupModel()->groupID, alice.groupID);
    }

    // Alice, on devA, creates Team with Bob's user group as a member and Other without him. Bob's
    // device, devB, then stores both plus a broken copy and reads the list back.
    void storedGroupsOpenWithMyEntry()
    {
        makeCurrent("net1", "devB");
        const UserGroupModel me = *GroupUtils::getMyLocalUserGroupModel();
        AppState::userFullName = "Alice";
        makeCurrent("net1", "devA");
        AppState::myLocalUserGroupModel = DevnetFixtures::freshUserGroup("Alice", "devA");
        // Bob's member row, built from his own user group with permission "400" and his device
        // devB.
        const UserGroupModel bobRow = UserGroupModel::fromGroupModel(me, "400", "devB");
        const auto created = GroupUtils::createTandrelGroup({}, {}, "Team", {bobRow});
        const auto other = GroupUtils::createTandrelGroup({}, {}, "Other", {});
        QVERIFY(created && other);
        // The returned group is the form that is sent out: no plain group password or curve
        // private key, only sealed content and entries.
        QVERIFY(!created->groupAesPassword && !created->groupCurvePrivateKey);

        // Bob's device keeps what the server gave it: one group to open, one without his entry,
        // one whose content does not open with the password it claims.
        makeCurrent("net1", "devB");
        AppState::myLocalUserGroupModel = me;
        GroupModel broken = *created;
        // Same content and entries as Team, but with a fresh ID and a random password it claims to
        // hold, which cannot open that content.
        broken.groupID = "group" + Utils::generateRandomCode(32);
        broken.groupAesPassword = Utils::generateRandomCode(32);
        AppState::allGroups = {*created, *other, broken};
        QVERIFY(GroupUtils::saveAllGroups());

        const QList<GroupModel> groups = GroupUtils::getAllGroups();
        // Three records stored, two returned: Team opened through Bob's entry, Other kept sealed,
        // and the broken copy dropped.
        QCOMPARE(groups.size(), 2);
        const GroupModel& team = groups[0];
        QCOMPARE(team.groupName, std::optional<QString>("Team"));
        QVERIFY(team.groupAesPassword && team.groupCurvePrivateKey);
        // An opened group is held with its keys and without its sealed content.
        QVERIFY(!team.groupContent);
        // Inside the opened content, Bob's permission reads as plain "400".
        QCOMPARE(team.membersMap.get(*me.groupID)->permission, QString("400"));
        QCOMPARE(groups[1].groupID, other->groupID); // kept sealed
        QVERIFY(groups[1].groupContent && !groups[1].groupAesPassword);
        // Written back opened, the broken one left out.
        const QList<GroupModel> stored = storedGroups("net1");
        QCOMPARE(stored.size(), 2);
        // The store now holds Team in its opened form, with the same curve private key as the
        // read.
        QCOMPARE(stored[0].groupCurvePrivateKey, team.groupCurvePrivateKey);

        // None of the groups is a user group, so the user-group-only view is empty.
        QCOMPARE(GroupUtils::getAllUserGroupsOnly().size(), 0);
        // The lookup by ID is a task; runTask waits for it, and it finds Team in the list just
        // read.
        QCOMPARE(runTask(GroupUtils::getGroupModelByID(*created->groupID))->groupName, std::optional<QString>("Team"));
    }

    // The list read last is given again only while the store holds that very text, for the
    // same network.
    void storedListIsReadAgainOnceItChanges()
    {
        makeCurrent("net1", "devA");
        // Builds an already-opened record: password and curve private key are set and there is no
        // sealed content, so reading it needs no unwrapping.
        const auto group = [](const QString& id, const QString& name) {
            GroupModel g;
            g.groupID = id;
            g.groupName = name;
            g.groupAesPassword = Utils::generateRandomCode(32);
            g.groupCurvePrivateKey = Utils::generateWireGuardKeyPair().privateKey;
            return g;
        };
        AppState::allGroups = {group("groupA", "A")};
        QVERIFY(GroupUtils::saveAllGroups());
        QCOMPARE(GroupUtils::getAllGroups().size(), 1);
        // Changed in memory only: a read gives what the store holds.
        AppState::allGroups.clear();
        // The read ignores the emptied memory and restores the list from the store, refilling
        // AppState::allGroups as the next line shows.
        QCOMPARE(GroupUtils::getAllGroups().size(), 1);
        QCOMPARE(AppState::allGroups.value(0).groupName, std::optional<QString>("A"));
        // Written past the list.
        OJson j = OJson::object();
        j["net1"] = OJson::array({group("groupB", "B").toGroupRecordJson(), group("groupC", "C").toGroupRecordJson()});
        // Written straight to the store, bypassing saveAllGroups, so only the changed store text
        // can make the next read see B and C.
        Utils::saveJsonRecord(StoreKeys::allChatsKey2, j);
        QList<GroupModel> groups = GroupUtils::getAllGroups();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].groupName, std::optional<QString>("B"));
        QCOMPARE(AppState::allGroups.size(), 2);
        // The network's records are held once: as the list opened from them.
        QVERIFY(AppState::groupsByTandrelMap.get("net1")->isSharedWith(AppState::allGroups));
        // Another network with the same stored text has no list.
        makeCurrent("net2", "devA");
        // net1's text is still stored, but it has no entry for net2, so both the result and
        // AppState::allGroups are empty.
        QVERIFY(GroupUtils::getAllGroups().isEmpty());
        QVERIFY(AppState::allGroups.isEmpty());
        makeCurrent("net1", "devA");
        // Back on net1, the same stored text again gives its two groups.
        QCOMPARE(GroupUtils::getAllGroups().size(), 2);
    }

    // A read that opens records writes the opened list back once; the next read gives that very
    // list, neither parsed, opened nor written again.
    void aListThatOpensAlikeIsWrittenBackOnce()
    {
        makeCurrent("net1", "devA");
        GroupModel plain;
        // A sealed group: its name exists only inside the content, since it is cleared after
        // sealing. The password to open it sits beside the content, so no member entry is needed.
        plain.groupID = "groupP";
        plain.groupName = "Plain";
        const QString password = Utils::generateRandomCode(32);
        const auto content = GroupUtils::sealGroupContent(plain, password);
        QVERIFY(content);
        plain.groupName.reset();
        plain.groupContent = content;
        plain.groupAesPassword = password;
        AppState::allGroups = {plain};
        QVERIFY(GroupUtils::getMyLocalUserGroupModel()); // made and written before counting
        QVERIFY(GroupUtils::saveAllGroups());
        // Write counter after the save. The first read below raises it by exactly one, for the
        // opened list written back, and the second read does not raise it at all.
        const quint64 saved = Utils::storage()->queuedSequence();

        const QList<GroupModel> first = GroupUtils::getAllGroups();
        QCOMPARE(first.value(0).groupName, std::optional<QString>("Plain"));
        // Opened: the name comes from the content, the password is kept and the content is
        // dropped. There is no curve private key, since none was sealed in.
        QVERIFY(first[0].groupAesPassword && !first[0].groupContent && !first[0].groupCurvePrivateKey);
        QCOMPARE(Utils::storage()->queuedSequence(), saved + 1);
        const QList<GroupModel> again = GroupUtils::getAllGroups();
        // The second read hands back the very list data of the first, shared rather than rebuilt.
        QVERIFY(again.isSharedWith(first));
        QCOMPARE(Utils::storage()->queuedSequence(), saved + 1);
        // Still read again once the store holds something else.
        QVERIFY(GroupUtils::saveAllGroups());
        // saveAllGroups rewrites the store, so this read goes back to it and still finds the
        // opened name.
        QCOMPARE(GroupUtils::getAllGroups().value(0).groupName, std::optional<QString>("Plain"));
    }

    // The server's list merged on a worker: kept opened and written once, or, when the list
    // moved on meanwhile (here: another network became current), merged into what it is then.
    void receivedListMergedOnAWorker_data()
    {
        // Both rows run the same merge; only the second switches to net2 before the merge task
        // gets a thread.
        QTest::addColumn<bool>("switchMeanwhile");
        QTest::newRow("nothing meanwhile") << false;
        QTest::newRow("another network meanwhile") << true;
    }

    void receivedListMergedOnAWorker()
    {
        QFETCH(bool, switchMeanwhile);
        makeCurrent("net1", "devB");
        // Bob's own user group on net1, made first so that Alice can list him as a member of both
        // groups.
        const UserGroupModel bob = *GroupUtils::getMyLocalUserGroupModel();
        makeCurrent("net1", "devA");
        AppState::myLocalUserGroupModel = DevnetFixtures::freshUserGroup("Alice", "devA");
        const UserGroupModel bobRow = UserGroupModel::fromGroupModel(bob, "400", "devB");
        const auto team = GroupUtils::createTandrelGroup({}, {}, "Team", {bobRow});
        const auto other = GroupUtils::createTandrelGroup({}, {}, "Other", {bobRow});
        QVERIFY(team && other);

        makeCurrent("net1", "devB");
        AppState::myLocalUserGroupModel = bob;
        AppState::allGroups.clear();
        // Bob's stored list starts empty, so whatever is stored afterwards comes from the merge.
        QVERIFY(GroupUtils::saveAllGroups());
        // The worker's turn comes only once the network was switched: the pool's threads wait
        // at a gate until then.
        QSemaphore gate;
        // One holder per thread: with every thread of WorkPool::shared() blocked in acquire, the
        // merge queued next cannot start until release(threads) frees them all.
        const int threads = WorkPool::shared()->maxThreadCount();
        QList<QFuture<void>> holders;
        if (switchMeanwhile)
            for (int i = 0; i < threads; ++i)
                holders << QtConcurrent::run(WorkPool::shared(), [&gate] { gate.acquire(); });
        // Started while net1 is current; its outcome is read only after the holders have been
        // released.
        auto merging = GroupUtils::mergeReceivedGroupsAsync({*team, *other});
        if (switchMeanwhile) {
            makeCurrent("net2", "devB");
            // The own user group is dropped as well, so on net2 no own user group is at hand when
            // the merge finally runs.
            AppState::myLocalUserGroupModel.reset();
            gate.release(threads);
        }
        // The merge reports true when it kept and wrote the groups, and false in the row where the
        // network changed meanwhile.
        QCOMPARE(runTask(std::move(merging)), !switchMeanwhile);
        for (QFuture<void>& holder : holders)
            holder.waitForFinished();
        if (switchMeanwhile) {
            // After the switch nothing is kept: not in memory, not under net1 and not under net2.
            QVERIFY(AppState::allGroups.isEmpty());
            QVERIFY(storedGroups("net1").isEmpty());
            QVERIFY(storedGroups("net2").isEmpty());
            return;
        }
        QCOMPARE(AppState::allGroups.size(), 2);
        const QList<GroupModel> stored = storedGroups("net1");
        QCOMPARE(stored.size(), 2);
        for (const GroupModel& g : stored) // written back opened
            QVERIFY(g.groupAesPassword && g.groupCurvePrivateKey && !g.groupContent);
        const QList<GroupModel> read = GroupUtils::getAllGroups();
        QCOMPARE(read.size(), 2);
        // A fresh read keeps the received order: Team first, Other second.
        QCOMPARE(read[0].groupName, std::optional<QString>("Team"));
        QCOMPARE(read[1].groupName, std::optional<QString>("Other"));
        QCOMPARE(read[0].groupCurvePrivateKey, stored[0].groupCurvePrivateKey);
    }

    // The old content "abcd" has 4 characters, and the received one has 4 + contentDelta 'z's.
    // kept says whether the old group is in the list beforehand.
    void receivedGroupsReplaceKeptOnes_data()
    {
        QTest::addColumn<int>("contentDelta");
        QTest::addColumn<bool>("listsMe");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("name");
        // "zzzz" differs from "abcd" but has the same length: the kept group is not replaced, no
        // change is reported, and the name stays "old".
        QTest::newRow("same length") << 0 << true << true << false << "old";
        // Eight characters against four: the received group replaces the kept one and is stored.
        QTest::newRow("other length") << 4 << true << true << true << "new";
        QTest::newRow("new with me") << 0 << true << false << true << "new";
        // Neither kept nor listing my user group: nothing is added and the list stays empty.
        QTest::newRow("new without me") << 0 << false << false << false << "";
    }

    void receivedGroupsReplaceKeptOnes()
    {
        QFETCH(int, contentDelta);
        QFETCH(bool, listsMe);
        QFETCH(bool, kept);
        QFETCH(bool, result);
        QFETCH(QString, name);
        makeCurrent("net1", "devA");
        // My own user group's ID; the rows differ in whether the received member map has an entry
        // under it.
        const QString myID = *GroupUtils::getMyLocalUserGroupModel()->groupID;
        GroupModel old;
        old.groupID = "groupX";
        old.groupName = "old";
        old.groupContent = "abcd";
        if (kept)
            AppState::allGroups = {old};
        GroupModel received = old;
        received.groupName = "new";
        received.groupContent = QString(4 + contentDelta, u'z');
        if (listsMe)
            received.membersMap.insert(myID, DevnetFixtures::freshUserGroup("Me", "devA"));

        QCOMPARE(GroupUtils::addToAllGroups(received), result);
        const QList<GroupModel> stored = storedGroups("net1");
        if (name.isEmpty()) {
            QVERIFY(AppState::allGroups.isEmpty());
        } else {
            QCOMPARE(AppState::allGroups.size(), 1);
            QCOMPARE(AppState::allGroups[0].groupName, std::optional<QString>(name));
        }
        // The stored list is checked only when addToAllGroups reported a change, and it then holds
        // just the received record.
        if (result) {
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored[0].groupName, std::optional<QString>(name));
        }
        // Removal reports true exactly when a groupX was in memory, which is every row but the
        // last.
        QCOMPARE(GroupUtils::removeFromAllGroups("groupX"), !name.isEmpty());
        // After a removal the stored list is empty as well; the last row, which never stored
        // anything, is exempt.
        QVERIFY(storedGroups("net1").isEmpty() || name.isEmpty());
    }

    // Alice creates Team with Carol as admin, devB as device and Bob as member. Each member's own
    // key must open its entry, the content and the permission sealed in it, and Carol's admin key
    // must open her admin entry.
    void creatorAndMembersOpenANewGroup()
    {
        AppState::userFullName = "Alice";
        makeCurrent("net1", "devA");
        const UserGroupModel alice = *GroupUtils::getMyLocalUserGroupModel();
        const UserGroupModel bob = DevnetFixtures::freshUserGroup("Bob", "devB");
        const UserGroupModel carol = DevnetFixtures::freshUserGroup("Carol", "devC");
        // Arguments in order: admins, devices, name and member rows. The creator is not passed,
        // yet appears in both maps below.
        const auto group = GroupUtils::createTandrelGroup({carol}, {device("devB")}, "Team",
                                                          {UserGroupModel::fromGroupModel(bob, "400", "devB")});
        QVERIFY(group && group->groupContent);
        // The creator's user group is placed after the given members and admins, so Alice comes
        // last in both maps.
        QCOMPARE(group->membersMap.keys(), QStringList({*bob.groupID, *alice.groupID}));
        QCOMPARE(group->adminsMap.keys(), QStringList({*carol.groupID, *alice.groupID}));
        QCOMPARE(group->deviceList.size(), 1);
        // The returned form carries no plain admin secrets.
        QVERIFY(!group->adminAesPassword && !group->adminCurvePrivateKey);

        const struct {
            const UserGroupModel& who;
            QString permission;
        } members[] = {{bob, "400"}, {alice, "700"}};
        for (const auto& m : members) {
            const UserGroupModel& entry = *group->membersMap.get(*m.who.groupID);
            // In the entry the permission is encrypted, so its text differs from the plain value.
            QVERIFY(entry.permission != m.permission); // not readable outside the content
            const auto keys = GroupUtils::openMemberEntry(*group, entry, *m.who.groupCurvePrivateKey);
            QVERIFY(keys);
            // Decrypting the entry's permission with the unwrapped group password gives the plain
            // value: "400" for Bob, "700" for Alice.
            QCOMPARE(Utils::decryptText(entry.permission, keys->groupAesPassword), std::optional<QString>(m.permission));
            const auto opened = GroupUtils::openGroupContent(*group->groupContent, keys->groupAesPassword);
            QVERIFY(opened && opened->groupCurvePrivateKey);
            QCOMPARE(opened->groupName, std::optional<QString>("Team"));
            // Inside the content, each member's permission is stored in plain.
            QCOMPARE(opened->membersMap.get(*m.who.groupID)->permission, m.permission);
        }
        // The admin entry gives Carol both passwords with her admin key.
        const auto adminKeys =
            GroupUtils::openAdminEntry(*group, *group->adminsMap.get(*carol.groupID), *carol.adminCurvePrivateKey);
        QVERIFY(adminKeys && adminKeys->adminAesPassword);

        AppState::setUserCurrentTandrel(std::nullopt);
        // Without a current network no creator is at hand, and creation fails.
        QVERIFY(!GroupUtils::createTandrelGroup({}, {}, "Team", {}));
    }

    void roleText_data()
    {
        QTest::addColumn<QString>("friendlyName");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("text");
        // 20 characters is too long: the name is cut to its first 14, "Family network", followed
        // by "...".
        QTest::newRow("long name, owner") << "Family network 2024!" << int(TandrelRole::owner)
                                          << "Family network... | Owner";
        // A name of exactly 14 characters is kept whole.
        QTest::newRow("14 characters") << "Fourteen chars" << int(TandrelRole::groupManager)
                                       << "Fourteen chars | Group Manager";
        // An empty friendly name falls back to the network ID. The device role reads "Member", as
        // does the user role below.
        QTest::newRow("no name: the ID") << "" << int(TandrelRole::device) << "net1 | Member";
        QTest::newRow("user") << "Home" << int(TandrelRole::user) << "Home | Member";
    }

    void roleText()
    {
        QFETCH(QString, friendlyName);
        QFETCH(int, role);
        QFETCH(QString, text);
        // Before makeCurrent in this run, the text is the default "Tandrel | Owner".
        QCOMPARE(GroupUtils::getTandrelRoleText(), QString("Tandrel | Owner"));
        makeCurrent("net1", "devA", friendlyName);
        AppState::userRole = TandrelRole(role);
        QCOMPARE(GroupUtils::getTandrelRoleText(), text);
    }

    void deviceDisplayNames()
    {
        makeCurrent("net1", "devA");
        Device mine = device("devA");
        mine.nickname = "x";
        // For the current device the nickname "x" is ignored: with no user name known, the text is
        // "This Device" and decryptedNickname is set to "-".
        QCOMPARE(runTask(Utils::getDeviceDecryptedName(mine)), QString("This Device"));
        QCOMPARE(mine.decryptedNickname, std::optional<QString>("-"));
        AppState::userFullName = "Alice";
        QCOMPARE(runTask(Utils::getDeviceDecryptedName(mine)), QString("Alice's (Main Device)"));
        // Once the user's name is known, the device's nickname is rewritten in plain to the
        // displayed text.
        QCOMPARE(mine.nickname, std::optional<QString>("Alice's (Main Device)"));

        Device laptop = device("devL");
        // Encrypted under the own user group's password, the laptop's name opens to its plain
        // text.
        laptop.nickname = *GroupUtils::encryptWithMyUserGroupAESPassword("Laptop");
        QCOMPARE(runTask(Utils::getDeviceDecryptedName(laptop)), QString("Laptop"));
        QCOMPARE(laptop.decryptedNickname, std::optional<QString>("Laptop"));

        // Admitted as "{admitter}|{name}" under a certificate password this device recorded.
        const QString certPassword = Utils::generateAndSaveCertPassword(std::nullopt, "devP");
        Device phone = device("devQ");
        // The password was saved for devP while the device is devQ, and the name still opens; only
        // the part after "|" is shown.
        phone.nickname = *Utils::encryptText("devA|Phone", certPassword);
        QCOMPARE(runTask(Utils::getDeviceDecryptedName(phone)), QString("Phone"));

        Device sealed = device("devS");
        sealed.nickname = *Utils::encryptText("Secret", Utils::generateRandomCode(32));
        // Under a password this device does not hold, the name shows a fixed placeholder and
        // decryptedNickname becomes "-".
        QCOMPARE(runTask(Utils::getDeviceDecryptedName(sealed)), QString("Encrypted device name"));
        QCOMPARE(sealed.decryptedNickname, std::optional<QString>("-"));
        Device unnamed = device("devU");
        // No nickname at all gives an empty text.
        QCOMPARE(runTask(Utils::getDeviceDecryptedName(unnamed)), QString());
    }

    // A name that did not open is taken over as it was while the keys stay the same, and
    // opens once a key that fits is stored.
    void namesOpenOnceTheirKeysArrive()
    {
        makeCurrent("net1", "devA");
        // Starts from no remembered names, so the results below come from this test's keys only.
        Utils::forgetOpenedDeviceNames();
        const QString password = Utils::generateRandomCode(32);
        Device tablet = device("devT");
        tablet.nickname = *Utils::encryptText("Tablet", password);
        Device laptop = device("devL");
        laptop.nickname = *GroupUtils::encryptWithMyUserGroupAESPassword("Laptop");
        const QList<Device> list{tablet, laptop};
        // Both passes must agree: a second run over the same list, with no new key stored, still
        // leaves the tablet unopened.
        for (int pass = 0; pass < 2; ++pass) {
            const QList<Device> named = runTask(Utils::nameDevices(list, std::nullopt));
            QCOMPARE(named[0].decryptedNickname, std::optional<QString>("Encrypted device name"));
            QCOMPARE(named[1].decryptedNickname, std::optional<QString>("Laptop"));
        }
        // Given a password, the call stores that one for devT rather than making a new one, so the
        // tablet's name now opens.
        Utils::generateAndSaveCertPassword(password, "devT");
        const QList<Device> named = runTask(Utils::nameDevices(list, std::nullopt));
        QCOMPARE(named[0].decryptedNickname, std::optional<QString>("Tablet"));
        QCOMPARE(named[1].decryptedNickname, std::optional<QString>("Laptop"));
    }
};

QTEST_GUILESS_MAIN(TestGroupList)
#include "test_group_list.moc"
