/*
 * Checks the JSON forms of groups, user groups, member and admin entries and devices: the exact
 * key order each form writes, what a read accepts or rejects, and that certificate texts survive a
 * round trip unchanged. It also checks the keys: sealed content opens only with the group
 * password, and member and admin entries unwrap only with the matching curve private key. The own
 * user group is forgotten or deleted as the current network changes. Fixtures come from
 * DevnetFixtures and the two builders below, and only the last test opens a store.
 */
#include "core/crypto/aes_text.h"
#include "core/crypto/base64.h"
#include "core/crypto/curve.h"
#include "core/crypto/random_code.h"
#include "core/groups/group_keys.h"
#include "core/groups/group_model.h"
#include "core/groups/own_user_group.h"
#include "core/records/tandrel_certificate.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "tests/support/json_compare.h"
#include "tests/support/devnet_fixtures.h"
#include "tests/support/test_env.h"

#include <QTest>

namespace {

// Lists a JSON object's keys in OJson's iteration order, which the key-order tests compare against
// the fixed lists below.
QStringList keysOf(const OJson& j)
{
    QStringList keys;
    for (const auto& [k, v] : j.items())
        keys.append(QString::fromStdString(k));
    return keys;
}

OJson parse(const char* text) { return OJson::parse(text); }

// A user's own user group with every key, as the user's device holds it.
UserGroupModel userGroup(const QString& name, const QString& creator)
{
    UserGroupModel u = DevnetFixtures::freshUserGroup(name, creator);
    // A fixed miliUnixtime is set on top of the fixture, so written records carry a known time.
    u.miliUnixtime = "1700000000000";
    return u;
}

// An ordinary group as its creator holds it before sealing.
GroupModel ordinaryGroup(const QString& name)
{
    // Every key is set, plain and admin, and the ID has the same "group" plus 32-character form as
    // created groups.
    GroupModel g;
    g.groupID = "group" + Utils::generateRandomCode(32);
    g.groupName = name;
    g.groupAesPassword = Utils::generateRandomCode(32);
    const auto pair = Utils::generateWireGuardKeyPair();
    g.groupCurvePublicKey = pair.publicKey;
    g.groupCurvePrivateKey = pair.privateKey;
    g.adminAesPassword = Utils::generateRandomCode(32);
    const auto admin = Utils::generateWireGuardKeyPair();
    g.adminCurvePublicKey = admin.publicKey;
    g.adminCurvePrivateKey = admin.privateKey;
    g.miliUnixtime = "1700000000001";
    return g;
}

// The 14 keys of the full group record, in the order they are written.
const QStringList kGroupRecordKeys = {"groupID", "groupName", "groupAesPassword", "groupCurvePublicKey",
                                      "groupCurvePrivateKey", "miliUnixtime", "membersMap", "deviceList",
                                      "groupContent", "adminAesPassword", "adminCurvePublicKey",
                                      "adminCurvePrivateKey", "adminsMap", "userGroupCreatorDeviceID"};
// The 12 keys of a member or admin entry. These are the record's keys without membersMap,
// deviceList, groupContent and adminsMap, plus permission and isUserGroup, with the creator placed
// between those two.
const QStringList kEntryKeys = {"groupID", "groupName", "groupAesPassword", "groupCurvePublicKey",
                                "groupCurvePrivateKey", "miliUnixtime", "adminAesPassword", "adminCurvePublicKey",
                                "adminCurvePrivateKey", "permission", "userGroupCreatorDeviceID", "isUserGroup"};

} // namespace

class TestGroupRecords : public QObject {
    Q_OBJECT
private slots:
    void recordAndEntryFormsKeepTheirKeyOrders()
    {
        UserGroupModel alice = userGroup("Alice", "devA");
        // An entry holding maps, devices and content in memory still writes the 12 entry keys.
        UserGroupModel bob = userGroup("Bob", "devB");
        bob.membersMap.insert(*alice.groupID, alice);
        bob.deviceList.append(Device());
        bob.groupContent = "sealed";
        GroupModel g = ordinaryGroup("Team");
        // Bob, holding maps, devices and content, is placed as both a member and an admin of Team.
        g.membersMap.insert(*bob.groupID, bob);
        g.adminsMap.insert(*bob.groupID, bob);
        g.deviceList.append(Device::fromJson(parse(R"({"deviceID":"devB","ipv6":"fd00::2"})")));

        const OJson record = g.toJson();
        QCOMPARE(keysOf(record), kGroupRecordKeys);
        QCOMPARE(keysOf(record["membersMap"][bob.groupID->toStdString()]), kEntryKeys);
        QCOMPARE(keysOf(record["adminsMap"][bob.groupID->toStdString()]), kEntryKeys);
        QCOMPARE(record["deviceList"].size(), 1u);
        // Ten keys, although only deviceID and ipv6 were given: absent device fields are written
        // too.
        QCOMPARE(keysOf(record["deviceList"][0]).size(), 10);
        // A plain group has no creator, and this is written as null rather than left out.
        QVERIFY(record["userGroupCreatorDeviceID"].is_null());

        // The full user-group form: the first 13 record keys (all but the creator), then
        // permission, the creator and isUserGroup, 16 in all.
        QStringList userKeys = kGroupRecordKeys.mid(0, 13);
        userKeys << "permission" << "userGroupCreatorDeviceID" << "isUserGroup";
        const OJson userRecord = alice.toJson();
        QCOMPARE(keysOf(userRecord), userKeys);
        JCOMPARE(userRecord["isUserGroup"], OJson(true));
        JCOMPARE(userRecord["permission"], OJson("700"));
        // The same user group in the plain group form: 14 keys, the creator kept, no permission.
        const OJson asGroup = alice.toGroupRecordJson();
        // In the plain group form the creator is kept, while permission and isUserGroup are gone.
        QCOMPARE(keysOf(asGroup), kGroupRecordKeys);
        JCOMPARE(asGroup["userGroupCreatorDeviceID"], OJson("devA"));
        // Converting to a GroupModel first writes the same JSON.
        JCOMPARE(GroupModel::fromUserGroupModel(alice).toJson(), asGroup);
    }

    void readingIsTolerantWhereTheFormatIs()
    {
        // A null groupName, no miliUnixtime, and member entries in an unsorted order, one of them
        // without a permission.
        const GroupModel g = GroupModel::fromJson(parse(R"({
            "groupID": "group1", "groupName": null,
            "membersMap": {"u2": {"groupID": "u2", "userGroupCreatorDeviceID": "d2"},
                           "u1": {"groupID": "u1", "userGroupCreatorDeviceID": "d1", "permission": "700"}}
        })"));
        QCOMPARE(g.groupID, std::optional<QString>("group1"));
        QVERIFY(!g.groupName && !g.groupAesPassword && !g.userGroupCreatorDeviceID);
        // No creation time: the text "null", written back as that text.
        QCOMPARE(g.miliUnixtime, std::optional<QString>("null"));
        JCOMPARE(g.toJson()["miliUnixtime"], OJson("null"));
        // Member entries keep the order of the text, u2 before u1.
        QCOMPARE(g.membersMap.keys(), QStringList({"u2", "u1"}));
        // A missing permission reads as "400"; a given one is kept.
        QCOMPARE(g.membersMap.get("u2")->permission, QString("400"));
        QCOMPARE(g.membersMap.get("u1")->permission, QString("700"));
        QVERIFY(g.adminsMap.isEmpty() && g.deviceList.isEmpty());

        // A numeric time is read as its decimal text.
        QCOMPARE(GroupModel::fromJson(parse(R"({"miliUnixtime": 1700000000000})")).miliUnixtime,
                 std::optional<QString>("1700000000000"));
        const UserGroupModel u = UserGroupModel::fromJson(parse(R"({"userGroupCreatorDeviceID": "d1"})"));
        QCOMPARE(u.permission, QString("400"));
        QCOMPARE(u.userGroupCreatorDeviceID, std::optional<QString>("d1"));
    }

    // Places where the format is strict: entry creators must be present and non-null, typed
    // members must have their type, and a device certificate needs data, dataHash and signature,
    // each a string. Every row must throw TandrelError.
    void unreadableRecords_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("member entry without creator")
            << R"({"groupID":"g","membersMap":{"u1":{"groupID":"u1"}}})";
        QTest::newRow("admin entry with a null creator")
            << R"({"groupID":"g","adminsMap":{"u1":{"groupID":"u1","userGroupCreatorDeviceID":null}}})";
        QTest::newRow("text member of another kind") << R"({"groupID":"g","groupName":5})";
        QTest::newRow("member map not an object") << R"({"groupID":"g","membersMap":[]})";
        QTest::newRow("device list not a list") << R"({"groupID":"g","deviceList":{}})";
        QTest::newRow("device certificate without its hash")
            << R"({"groupID":"g","deviceList":[{"deviceID":"d","cert":{"data":"e30=","signature":"s"}}]})";
        QTest::newRow("device certificate with a null signature")
            << R"({"groupID":"g","deviceList":[{"deviceID":"d","cert":{"data":"e30=","dataHash":"h","signature":null}}]})";
        QTest::newRow("device certificate with a number for data")
            << R"({"groupID":"g","deviceList":[{"deviceID":"d","cert":{"data":5,"dataHash":"h","signature":"s"}}]})";
        QTest::newRow("not an object") << R"(["g"])";
    }
    void unreadableRecords()
    {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(TandrelError, GroupModel::fromJson(JsonUtil::parse(json)));
    }

    void deviceCertificatesKeepTheirTextsExactly()
    {
        // Kept as bytes, written back letter for letter (other devices check the signature
        // over them), and read as the certificate it carries.
        TandrelCertificate issued;
        issued.deviceID = "devB";
        issued.tandrelID = "net1";
        issued.role = TandrelRole::user;
        issued.inviter = TandrelInviter{"Zoë", "userA", "devA", std::nullopt, std::nullopt};
        issued.notBeforeMiliUnixtime = "1700000000000";
        issued.passwordToUse = "sealed";
        OJson cert;
        // data holds the certificate's JSON text in base64.
        cert["data"] = JsonUtil::str(Utils::base64EncodeString(JsonUtil::dump(issued.toJson())));
        cert["dataHash"] = "0f";
        // Non-ASCII letters in the signature check that the text is kept exactly rather than
        // re-escaped.
        cert["signature"] = "sïgnature\u00e9";
        OJson device = parse(R"({"deviceID":"devB","deviceInfo":null,"ipv4":null,"ipv6":"fd00::2","nickname":null,
                                 "decryptedNickname":null,"isUser":false,"rsaPubKey":null,"wgPubKey":null})");
        device["cert"] = cert;

        const Device d = Device::fromJson(device);
        QVERIFY(d.cert);
        // Compared as UTF-8 dumps, so a change to any byte of the certificate texts fails the
        // test.
        QCOMPARE(JsonUtil::dumpUtf8(d.toJson()), JsonUtil::dumpUtf8(device));
        const SignedTandrelObject asSigned = *d.cert;
        QCOMPARE(asSigned, SignedTandrelObject::fromJson(cert));
        // Converting the device certificate to a signed object and back gives equal values in
        // either direction.
        QCOMPARE(DeviceCertificate(asSigned), *d.cert);
        JCOMPARE(Utils::getTandrelCertificateFromCert(*d.cert).toJson(), issued.toJson());
        JCOMPARE(Utils::getTandrelCertificateFromCert(asSigned).toJson(), issued.toJson());

        // Content that is not a certificate fails the same way in both forms.
        Device broken = d;
        broken.cert->data = "bm90IGpzb24=";
        QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::getTandrelCertificateFromCert(*broken.cert));
        // Both the device certificate and its signed form must throw on the same bad data.
        QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::getTandrelCertificateFromCert(broken.cert->toSigned()));
    }

    void groupsResponseTakesEachElementsFirstValue()
    {
        // The first element's only key is arbitrary, and the second element has two keys, g2
        // first. Each element gives its first value and the rest is ignored.
        const auto r = TandrelGroupsResponse::fromJson(parse(R"({
            "groups": [{"anyKey": {"groupID": "g1"}},
                       {"g2": {"groupID": "g2"}, "g3": {"groupID": "g3"}}],
            "error": 0, "msg": "success"})"));
        QCOMPARE(r.groups.size(), 2);
        QCOMPARE(r.groups[0].groupID, std::optional<QString>("g1"));
        QCOMPARE(r.groups[1].groupID, std::optional<QString>("g2"));
        QCOMPARE(r.error, std::optional<qint64>(0));
        QCOMPARE(r.msg, std::optional<QString>("success"));

        // An empty object gives no groups, no error and no message.
        const auto empty = TandrelGroupsResponse::fromJson(parse("{}"));
        QVERIFY(empty.groups.isEmpty() && !empty.error && !empty.msg);
        // An empty element, a string element and an error given as text each throw TandrelError.
        QVERIFY_THROWS_EXCEPTION(TandrelError, TandrelGroupsResponse::fromJson(parse(R"({"groups":[{}]})")));
        QVERIFY_THROWS_EXCEPTION(TandrelError, TandrelGroupsResponse::fromJson(parse(R"({"groups":["g1"]})")));
        QVERIFY_THROWS_EXCEPTION(TandrelError, TandrelGroupsResponse::fromJson(parse(R"({"error":"0"})")));
    }

    void userGroupConvertsToAGroupAndBack()
    {
        UserGroupModel alice = userGroup("Alice", "devA");
        // Alice lists herself as a member, so the round trip also carries a member map.
        alice.membersMap.insert(*alice.groupID, alice);
        const GroupModel g = GroupModel::fromUserGroupModel(alice);
        QCOMPARE(g.userGroupCreatorDeviceID, std::optional<QString>("devA"));
        // Going back with "400" while Alice held "700" still gives equal group forms, since the
        // group form holds no permission.
        const UserGroupModel back = UserGroupModel::fromGroupModel(g, "400", "devA");
        QCOMPARE(back.permission, QString("400"));
        JCOMPARE(back.toGroupRecordJson(), alice.toGroupRecordJson());
    }

    void sealedContentOpensWithTheGroupPasswordOnly()
    {
        GroupModel g = ordinaryGroup("Team");
        UserGroupModel bob = userGroup("Bob", "devB");
        // Bob's member entry is put in first, so the sealed content carries the wrapped password
        // for him.
        g.membersMap.insert(*bob.groupID, *GroupUtils::makeMemberEntry(g, bob, "400"));
        const auto content = GroupUtils::sealGroupContent(g, *g.groupAesPassword);
        QVERIFY(content);
        // The form other devices read: base64 of the record's JSON text, AES under the password.
        QCOMPARE(Utils::base64DecodeString(*Utils::decryptText(*content, *g.groupAesPassword)), JsonUtil::dump(g.toJson()));

        const auto opened = GroupUtils::openGroupContent(*content, *g.groupAesPassword);
        QVERIFY(opened);
        // Equal to the record as any reader sees it (the entry's absent time reads as "null").
        JCOMPARE(opened->toJson(), GroupModel::fromJson(g.toJson()).toJson());
        // The wrapped password in Bob's entry survives sealing and opening unchanged.
        QCOMPARE(opened->membersMap.get(*bob.groupID)->groupAesPassword, g.membersMap.get(*bob.groupID)->groupAesPassword);
        // A wrong password gives an empty result rather than an error, unlike the undecodable
        // record at the end.
        QVERIFY(!GroupUtils::openGroupContent(*content, Utils::generateRandomCode(32)));
        // A password as short as "short" is refused, and nothing is sealed.
        QVERIFY(!GroupUtils::sealGroupContent(g, "short"));

        // A user group seals its own 16-key form; it still opens as a group.
        UserGroupModel alice = userGroup("Alice", "devA");
        const auto aliceContent = GroupUtils::sealGroupContent(alice, *alice.groupAesPassword);
        const OJson sealedForm = JsonUtil::parse(Utils::base64DecodeString(*Utils::decryptText(*aliceContent, *alice.groupAesPassword)));
        // The sealed user-group form keeps the "700" permission.
        JCOMPARE(sealedForm["permission"], OJson("700"));
        QCOMPARE(GroupUtils::openGroupContent(*aliceContent, *alice.groupAesPassword)->userGroupCreatorDeviceID,
                 std::optional<QString>("devA"));

        // Decrypting to something that is not a record is an error, not a silent none.
        const auto notARecord = Utils::encryptText(Utils::base64EncodeString("[1]"), *g.groupAesPassword);
        QVERIFY_THROWS_EXCEPTION(TandrelError, GroupUtils::openGroupContent(*notARecord, *g.groupAesPassword));
    }

    void memberKeysUnwrapOnlyForThatMember()
    {
        GroupModel g = ordinaryGroup("Team");
        const UserGroupModel bob = userGroup("Bob", "devB");
        const UserGroupModel carol = userGroup("Carol", "devC");

        // Bob's entry copies his ID, name, public key and creator; his permission is given here as
        // "400".
        const auto entry = GroupUtils::makeMemberEntry(g, bob, "400");
        QVERIFY(entry);
        QCOMPARE(entry->groupID, bob.groupID);
        QCOMPARE(entry->groupName, std::optional<QString>("Bob"));
        QCOMPARE(entry->groupCurvePublicKey, bob.groupCurvePublicKey);
        QCOMPARE(entry->userGroupCreatorDeviceID, std::optional<QString>("devB"));
        QCOMPARE(entry->permission, QString("400"));
        // The entry's group password is the wrapped one, not the plain value.
        QVERIFY(entry->groupAesPassword != g.groupAesPassword);
        QVERIFY(!entry->adminAesPassword && !entry->adminCurvePrivateKey && entry->membersMap.isEmpty());

        // Through the server's hands: the entry form, read back.
        g.membersMap.insert(*bob.groupID, *entry);
        // The entry is written into the record and read back, as a receiving device would read it.
        const GroupModel received = GroupModel::fromJson(g.toJson());
        const UserGroupModel* stored = received.membersMap.get(*bob.groupID);
        QVERIFY(stored);

        const auto keys = GroupUtils::openMemberEntry(received, *stored, *bob.groupCurvePrivateKey);
        QVERIFY(keys);
        QCOMPARE(keys->groupAesPassword, *g.groupAesPassword);
        QCOMPARE(keys->groupCurvePrivateKey, g.groupCurvePrivateKey);
        // A member entry yields no admin password.
        QVERIFY(!keys->adminAesPassword);
        // The wrapping is the key shared by the group's and the member's curve pairs.
        QCOMPARE(Utils::decryptText(*stored->groupAesPassword,
                                    Utils::getSharedKeyFromCurve(*g.groupCurvePrivateKey, *bob.groupCurvePublicKey)),
                 g.groupAesPassword);

        // Carol's key, though valid, does not open Bob's entry and gives an empty result; a text
        // that is not a key throws instead.
        QVERIFY(!GroupUtils::openMemberEntry(received, *stored, *carol.groupCurvePrivateKey));
        QVERIFY_THROWS_EXCEPTION(TandrelError, GroupUtils::openMemberEntry(received, *stored, "not-a-key"));

        GroupModel sealed = g;
        sealed.groupCurvePrivateKey.reset();
        // Without the group's curve private key, no entry can be wrapped.
        QVERIFY(!GroupUtils::makeMemberEntry(sealed, bob, "400"));
    }

    void adminKeysUnwrapOnlyForThatAdmin()
    {
        GroupModel g = ordinaryGroup("Team");
        const UserGroupModel bob = userGroup("Bob", "devB");
        const UserGroupModel carol = userGroup("Carol", "devC");

        // An admin entry for Bob with permission "600".
        const auto entry = GroupUtils::makeAdminEntry(g, bob, "600");
        QVERIFY(entry);
        QCOMPARE(entry->permission, QString("600"));
        QCOMPARE(entry->groupCurvePublicKey, bob.groupCurvePublicKey);
        QVERIFY(!entry->adminCurvePublicKey); // an admin entry carries no admin public key
        // Both passwords are stored wrapped, neither in plain.
        QVERIFY(entry->groupAesPassword != g.groupAesPassword && entry->adminAesPassword != g.adminAesPassword);

        g.adminsMap.insert(*bob.groupID, *entry);
        const GroupModel received = GroupModel::fromJson(g.toJson());
        const auto keys = GroupUtils::openAdminEntry(received, *received.adminsMap.get(*bob.groupID),
                                                     *bob.adminCurvePrivateKey);
        QVERIFY(keys);
        QCOMPARE(keys->groupAesPassword, *g.groupAesPassword);
        QCOMPARE(keys->adminAesPassword, g.adminAesPassword);
        QCOMPARE(keys->groupCurvePrivateKey, g.groupCurvePrivateKey);
        // Opened with Bob's admin private key, the entry yields all four group secrets.
        QCOMPARE(keys->adminCurvePrivateKey, g.adminCurvePrivateKey);

        QVERIFY(!GroupUtils::openAdminEntry(received, *received.adminsMap.get(*bob.groupID), *carol.adminCurvePrivateKey));
        // The member key does not open the admin entry.
        QVERIFY(!GroupUtils::openAdminEntry(received, *received.adminsMap.get(*bob.groupID), *bob.groupCurvePrivateKey));
        UserGroupModel noAdminKey = bob;
        noAdminKey.adminCurvePublicKey.reset();
        // Without the admin's curve public key, no admin entry can be made.
        QVERIFY(!GroupUtils::makeAdminEntry(g, noAdminKey, "600"));
    }

    void ownUserGroupFollowsTheCurrentNetwork()
    {
        // A local environment and store for this test only, since the class has no init.
        TestEnv env;
        env.openStore();
        TandrelSetupResponse setup;
        setup.deviceID = "devA";
        setup.tandrelID = "net1";
        QVERIFY(Utils::saveCurrentTandrelWithTandrelSetupResponse(setup));
        const UserGroupModel own = userGroup("Alice", "devA");
        const QString key = StoreKeys::myUserGroupModelKeyMap("net1");

        // Setting the current network forgets the one held for the previous network.
        AppState::myLocalUserGroupModel = own;
        // Saving the same network again still drops the own user group held in memory.
        QVERIFY(Utils::saveCurrentTandrelWithTandrelSetupResponse(setup));
        QVERIFY(!AppState::myLocalUserGroupModel);

        // Removing it also deletes the current network's store entry.
        AppState::myLocalUserGroupModel = own;
        Utils::saveJsonRecord(key, OJson::object());
        Utils::saveJsonRecord(StoreKeys::myUserGroupModelKeyMap("net2"), OJson::object());
        GroupUtils::removeMyLocalUserGroupModel();
        QVERIFY(!AppState::myLocalUserGroupModel);
        QVERIFY(!Utils::getFromSecureStore(key));
        // net2's entry stays, because removal touches only the current network's key.
        QVERIFY(Utils::getFromSecureStore(StoreKeys::myUserGroupModelKeyMap("net2")));

        // A reset empties the group lists and the own user group, but keeps the per-network map.
        AppState::myLocalUserGroupModel = own;
        AppState::allGroups = {ordinaryGroup("Team")};
        AppState::groupsByTandrelMap.insert("net1", {ordinaryGroup("Team")});
        AppState::myUserGroupModelByTandrelMap.insert("net1", own);
        AppState::resetAllFields();
        QVERIFY(!AppState::myLocalUserGroupModel);
        QVERIFY(AppState::allGroups.isEmpty() && AppState::groupsByTandrelMap.isEmpty());
        QCOMPARE(AppState::myUserGroupModelByTandrelMap.size(), 1);
        // resetAllFields left the per-network map in place, so it is cleared here before the next
        // test.
        AppState::myUserGroupModelByTandrelMap.clear();
    }
};

QTEST_GUILESS_MAIN(TestGroupRecords)
#include "test_group_records.moc"
