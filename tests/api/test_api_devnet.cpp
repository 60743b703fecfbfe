// The API client against the development network over real HTTP, with several devices in
// one process: each has its own keys, store and state, and they take turns.

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/base64.h"
#include "core/crypto/curve.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/crypto/sealed_object.h"
#include "core/groups/group_keys.h"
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
#include "tests/support/test_env.h"

#include <QTest>

#include <stdexcept>

using namespace Devnet;
using namespace DevnetFixtures;

namespace {

} // namespace

// The environment and the device fleet live for the whole run, while init starts the server for
// each test and cleanup stops it. Each ApiCaller or AppState use sits inside an InDevice scope, so
// it reads and writes the state of that one device.
class TestApiDevnet : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    // Destroyed before m_env in cleanupTestCase, so the fleet is torn down while its environment
    // still exists.
    std::unique_ptr<DevnetFleet> m_fleet;
    // The subscription is registered under this object for the whole run.
    QObject m_observer;
    // Counts myDeviceWasRemovedFromTandrel notices. It is reset to zero in init, so each test sees
    // only its own.
    int m_removedNotices = 0;

    // A network made as "create-network" makes it, around a device that then pairs.
    SimDevice makeOwner(const QString& fullName)
    {
        // After the fleet builds the owner, the full name and a fresh user group carrying the
        // owner's device ID are saved in the owner's own scope. Certificates it issues later
        // therefore name it as inviter.
        SimDevice owner = m_fleet->makeOwner();
        InDevice in(*owner.home);
        Utils::saveUserFullName(fullName);
        AppState::myLocalUserGroupModel = freshUserGroup(fullName, owner.deviceID);
        return owner;
    }

    // The admission of a new user: reserve the code, certify the device, let it pair.
    SimDevice admitUser(SimDevice& admitter, const QString& nickname, TandrelRole role, const QString& fullName)
    {
        // The same set-up as makeOwner, but for a device the admitter has already brought in with
        // the given role.
        SimDevice d = m_fleet->admit(admitter, nickname, role);
        InDevice in(*d.home);
        Utils::saveUserFullName(fullName);
        AppState::myLocalUserGroupModel = freshUserGroup(fullName, d.deviceID);
        return d;
    }

    // Reads from whichever device is in scope and dereferences the current network without a
    // check, so it may only be called inside the scope of a device that has paired.
    TandrelSetupResponse currentSetup() const { return AppState::userCurrentTandrel()->tandrelSetupResponse; }

    // Returns false without sending when the receiver's public key cannot be fetched. Otherwise it
    // builds a notification event from the in-scope device, with a random event ID, and addEvent
    // seals it for that key.
    QCoro::Task<bool> sendEvent(QString receiverID, QString title)
    {
        const auto key = co_await Utils::getDeviceRsaPubKey(receiverID);
        if (!key)
            co_return false;
        TandrelEvent event;
        event.eventID = "event" + Utils::generateRandomCode(32);
        event.fromDeviceID = *AppState::userCurrentTandrel()->deviceID;
        event.toDeviceID = receiverID;
        event.type = TandrelEventTypes::toString(TandrelEventType::notification);
        event.payload = EventNotificationModel{title, "Hello from " + event.fromDeviceID, std::nullopt}.toJson();
        co_return co_await ApiCaller::shared().addEvent(*key, event, receiverID);
    }

    // Opens a listed event as its receiver does: with the sender's published key.
    QCoro::Task<TandrelEvent> openEvent(OJson map)
    {
        // The sender comes from the listing's fromDeviceID. The payload is base64 JSON of a sealed
        // object, opened with this device's private key and the sender's public key. A missing
        // sender key throws TandrelError rather than yielding an empty event.
        const QString sender = QString::fromStdString(map["fromDeviceID"].get<std::string>());
        const auto senderKey = co_await Utils::getDeviceRsaPubKey(sender);
        if (!senderKey)
            throw TandrelError("No key for the sender");
        const auto sealed = EncryptedObject::fromJson(
            JsonUtil::parse(Utils::base64DecodeString(QString::fromStdString(map["payload"].get<std::string>()))));
        co_return TandrelEvent::fromJson(co_await Utils::decryptOurObjectUsingOurPvtKeyAndDevicePubKey(*senderKey, sealed));
    }

    // Searches AppState::deviceList, so it only reflects a getDeviceList call made earlier in the
    // same device scope. The pointer is into that list and becomes invalid once the list is
    // replaced; it is null when the ID is absent.
    const Device* listed(const QString& deviceID) const
    {
        for (const Device& d : AppState::deviceList->devices)
            if (d.deviceID == deviceID)
                return &d;
        return nullptr;
    }

private slots:
    // The removal notice is subscribed to once for the whole run; the counter it bumps is reset in
    // init.
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(6, false);
        NotificationCenter::shared().subscribe(NotificationName::myDeviceWasRemovedFromTandrel, &m_observer,
                                               [this](const std::any&) { ++m_removedNotices; });
    }

    void cleanupTestCase()
    {
        m_fleet.reset();
        m_env.reset();
    }

    void init()
    {
        m_fleet->startServer();
        m_removedNotices = 0;
    }

    void cleanup() { m_fleet->stopServer(); }

    // Covers the full path: registration, admission by another user, pairing, the certificate, the
    // device list, and queued events in both directions.
    void twoDevicesPairAndExchangeQueuedEvents()
    {
        SimDevice alice = makeOwner("Alice");
        SimDevice bob = m_fleet->newDevice();
        // Bob registers a code first; until an admitter acts on it, the pending check reports
        // nothing ready.
        const Registration r = m_fleet->registerCode(bob);
        {
            InDevice in(*bob.home);
            QVERIFY(!runTask(ApiCaller::shared().callCheckPending(r.pending))); // not admitted yet
        }

        // Alice admits Bob as a new user.
        UserGroupModel aliceGroup;
        TandrelSetupResponse added;
        {
            InDevice in(*alice.home);
            aliceGroup = *AppState::myLocalUserGroupModel;
            // The reservation returns Bob's future setup: it must carry Bob's own public key and
            // an IPv6 address inside the network's prefix.
            const auto reserved = runTask(ApiCaller::shared().addUserOrDevice(r.code, "Bob's laptop", currentSetup()));
            QVERIFY(reserved);
            added = *reserved;
            QCOMPARE(added.rsaPubKey, std::optional<QString>(bob.pem()));
            QVERIFY(added.ipv6 && added.ipv6->startsWith(*currentSetup().prefixIpv6));
            // The certificate is issued for the key and device ID that the reservation returned,
            // so pairing can match it to Bob.
            QVERIFY(runTask(ApiCaller::shared().addUserCert(r.code, *added.rsaPubKey, added.deviceID, currentSetup())));
        }

        // Pairing gives Bob the device ID reserved by Alice, which is checked right after.
        m_fleet->completePairing(bob, r);
        QCOMPARE(bob.deviceID, added.deviceID);
        {
            InDevice in(*bob.home);
            // Bob's certificate: his ID and role, issued by Alice, with a password only he opens.
            const TandrelSetupResponse setup = currentSetup();
            const auto& cert = setup.tandrelCertificate();
            QVERIFY(cert);
            QCOMPARE(cert->role, TandrelRole::member);
            QCOMPARE(AppState::userRole, TandrelRole::member);
            QCOMPARE(cert->inviter->deviceID, alice.deviceID);
            QCOMPARE(cert->inviter->name, QString("Alice"));
            QCOMPARE(cert->inviter->userGroupID, *aliceGroup.groupID);
            // The certificate password is RSA-sealed for Bob and equals Alice's user group AES
            // password, so Bob can read data sealed for her group.
            QCOMPARE(runTask(Utils::decryptRSAWithMyPvtKey(cert->passwordToUse)), *aliceGroup.groupAesPassword);

            const auto list = runTask(ApiCaller::shared().getDeviceList(currentSetup()));
            QVERIFY(list);
            QCOMPARE(list->devices.size(), 2);
            QVERIFY(listed(alice.deviceID) && listed(bob.deviceID));
            // The nickname given at admission is stored encrypted under Alice's group password,
            // not in plain text.
            QCOMPARE(Utils::decryptText(*listed(bob.deviceID)->nickname, *aliceGroup.groupAesPassword),
                     std::optional<QString>("Bob's laptop"));
        }

        // Alice's event waits in the queue until Bob lists, opens and confirms it.
        {
            InDevice in(*alice.home);
            // The event is only queued on the server until Bob lists it.
            QVERIFY(runTask(sendEvent(bob.deviceID, "Hi Bob")));
        }
        {
            InDevice in(*bob.home);
            const auto events = runTask(ApiCaller::shared().getEventsList());
            QVERIFY(events);
            QCOMPARE(events->size(), 1);
            JCOMPARE(events->at(0)["fromDeviceID"], alice.deviceID.toStdString());
            JCOMPARE(events->at(0)["toDeviceID"], bob.deviceID.toStdString());
            const TandrelEvent event = runTask(openEvent(events->at(0)));
            JCOMPARE(events->at(0)["eventID"], event.eventID.toStdString());
            QCOMPARE(event.fromDeviceID, alice.deviceID);
            QCOMPARE(event.eventType(), TandrelEventType::notification);
            QCOMPARE(EventNotificationModel::fromJson(*event.payload).title, QString("Hi Bob"));

            // Confirming removes the event from Bob's queue, so the next listing is empty; Bob
            // then replies the other way.
            QVERIFY(runTask(ApiCaller::shared().confirmEvent(event.eventID)));
            const auto after = runTask(ApiCaller::shared().getEventsList());
            QVERIFY(after && after->isEmpty());
            QVERIFY(runTask(sendEvent(alice.deviceID, "Hi Alice")));
        }
        {
            InDevice in(*alice.home);
            const auto events = runTask(ApiCaller::shared().getEventsList());
            QCOMPARE(events->size(), 1);
            // Alice's queue holds only Bob's reply, because her own sent event was addressed to
            // Bob.
            QCOMPARE(EventNotificationModel::fromJson(*runTask(openEvent(events->at(0))).payload).title, QString("Hi Alice"));
        }
    }

    // An owner adding its own device uses addDevice rather than addUserOrDevice, and the new
    // device inherits the owner role.
    void ownDeviceJoinsWithDeviceAdd()
    {
        SimDevice alice = makeOwner("Alice");
        SimDevice phone = m_fleet->newDevice();
        const Registration r = m_fleet->registerCode(phone);
        QString aliceAesPassword;
        {
            InDevice in(*alice.home);
            // The owner holds no certificate: the nickname goes under the device's own AES password.
            QVERIFY(!currentSetup().cert);
            QVERIFY(runTask(ApiCaller::shared().addDevice(r.code, "Phone", currentSetup())));
            // The owner's AES password is kept to check the phone's nickname after pairing.
            aliceAesPassword = *Utils::getFromSecureStore(StoreKeys::aesUserPassword);
            // The same code cannot be admitted twice.
            QVERIFY(!runTask(ApiCaller::shared().addDevice(r.code, "Phone", currentSetup())));
        }
        m_fleet->completePairing(phone, r);
        InDevice in(*phone.home);
        QCOMPARE(AppState::userRole, TandrelRole::owner);
        QVERIFY(runTask(ApiCaller::shared().getDeviceList(currentSetup())));
        // For an owner's own device the encrypted nickname is the owner's device ID, a "|" and the
        // given name.
        QCOMPARE(Utils::decryptText(*listed(phone.deviceID)->nickname, aliceAesPassword),
                 std::optional<QString>(alice.deviceID + "|Phone"));
        QVERIFY(runTask(ApiCaller::shared().deviceExistsInCurrentTandrel()));
    }

    // Covers reachability, public key lookup, push notices, and device removal by an owner, by a
    // member and by the device itself.
    void devicesNoticesAndRemoval()
    {
        SimDevice alice = makeOwner("Alice");
        SimDevice bob = admitUser(alice, "Bob", TandrelRole::member, "Bob");
        SimDevice carol = admitUser(alice, "Carol", TandrelRole::member, "Carol");
        {
            InDevice in(*alice.home);
            QVERIFY(runTask(ApiCaller::shared().isNetworkServerReachable()));
            QCOMPARE(runTask(ApiCaller::shared().getDeviceRsaPubKey(bob.deviceID)), std::optional<QString>(bob.pem()));
            // An unknown device ID gives no key instead of an error.
            QVERIFY(!runTask(ApiCaller::shared().getDeviceRsaPubKey("deviceUnknown")));

            QVERIFY(runTask(ApiCaller::shared()._sendFirebaseNotification(
                alice.deviceID, "TANDREL", "You received a new file transfer request.", {bob.deviceID, carol.deviceID},
                OJson::parse(R"({"action":"fileTransfer"})"))));
            // The notice is read straight from the in-process server's store, since no real push
            // service is involved.
            const auto notices = m_fleet->server().store().notices();
            QCOMPARE(notices.size(), 1);
            // The server keeps the receivers in the order they were sent.
            JCOMPARE(notices[0].devicesID, OJson::array({bob.deviceID.toStdString(), carol.deviceID.toStdString()}));
            JCOMPARE(notices[0].extraPayloadData["action"], "fileTransfer");
            // The server refuses a notice to a device outside the network.
            QVERIFY(!runTask(ApiCaller::shared()._sendFirebaseNotification(alice.deviceID, "t", "m", {"deviceNone"})));
            // The owner holds no certificate, so it cannot leave this way; nothing is sent.
            QVERIFY(!runTask(ApiCaller::shared().removeDeviceSelf(*AppState::userCurrentTandrel())));
        }
        {
            // A member may not remove another user's device: the server's 403 is a plain false.
            InDevice in(*bob.home);
            // Carol's device belongs to another user; the call still returns normally.
            QVERIFY(!runTask(ApiCaller::shared().removeDevice(carol.deviceID, currentSetup())));
        }
        {
            InDevice in(*alice.home);
            // After Alice removes Bob, her own device is still a member.
            QVERIFY(runTask(ApiCaller::shared().removeDevice(bob.deviceID, currentSetup())));
            QVERIFY(runTask(ApiCaller::shared().deviceExistsInCurrentTandrel()));
        }
        {
            InDevice in(*bob.home);
            QVERIFY(!runTask(ApiCaller::shared().deviceExistsInCurrentTandrel()));
            // The removal notice reaches Bob asynchronously, so the count is polled until it
            // reaches one.
            QVERIFY(waitUntil([&] { return m_removedNotices == 1; }));
        }
        {
            InDevice in(*carol.home);
            // Carol is a certified member, so unlike the owner she can leave on her own.
            QVERIFY(runTask(ApiCaller::shared().removeDeviceSelf(*AppState::userCurrentTandrel())));
            QVERIFY(!runTask(ApiCaller::shared().deviceExistsInCurrentTandrel()));
        }
        {
            InDevice in(*alice.home);
            const auto list = runTask(ApiCaller::shared().getDeviceList(currentSetup()));
            // After both removals only the owner's device is listed.
            QCOMPARE(list->devices.size(), 1);
            QCOMPARE(list->devices[0].deviceID, alice.deviceID);
        }
    }

    // Alice publishes her own user group and a shared group, adds Bob's user group, and then
    // renames, shrinks and deletes the shared group, with Bob checking what he can read at each
    // step.
    void groupsThroughTheServer()
    {
        SimDevice alice = makeOwner("Alice");
        SimDevice bob = admitUser(alice, "Bob", TandrelRole::member, "Bob");
        UserGroupModel bobGroup;
        {
            InDevice in(*bob.home);
            bobGroup = *AppState::myLocalUserGroupModel;
        }

        GroupModel team;
        QString aliceGroupID;
        {
            InDevice in(*alice.home);
            const UserGroupModel own = *AppState::myLocalUserGroupModel;
            aliceGroupID = *own.groupID;
            // Alice publishes her user group, then a group with Bob in it.
            GroupModel published = GroupModel::fromUserGroupModel(own);
            // Per the permission rows in TestApiRecords, "700" maps to owner and "400" to member.
            published.membersMap.insert(*own.groupID, *GroupUtils::makeMemberEntry(own, own, "700"));
            published.groupContent = GroupUtils::sealGroupContent(published, *own.groupAesPassword);
            QVERIFY(runTask(ApiCaller::shared().broadcastTandrelGroup(published, alice.deviceID)));

            team.groupID = "group" + Utils::generateRandomCode(32);
            team.groupName = "Team";
            team.groupAesPassword = Utils::generateRandomCode(32);
            const auto pair = Utils::generateWireGuardKeyPair();
            team.groupCurvePublicKey = pair.publicKey;
            team.groupCurvePrivateKey = pair.privateKey;
            team.membersMap.insert(aliceGroupID, *GroupUtils::makeMemberEntry(team, own, "700"));
            team.groupContent = GroupUtils::sealGroupContent(team, *team.groupAesPassword);
            // Published without a device ID, unlike Alice's user group above, so the fetched group
            // has no creator device.
            QVERIFY(runTask(ApiCaller::shared().broadcastTandrelGroup(team)));
            QVERIFY(runTask(ApiCaller::shared().addGroupMembers(*team.groupID, {*GroupUtils::makeMemberEntry(team, bobGroup, "400")},
                                                                aliceGroupID)));

            const auto groups = runTask(ApiCaller::shared().getTandrelGroups());
            QVERIFY(groups);
            // Alice sees her own user group and Team.
            QCOMPARE(groups->groups.size(), 2);
            const auto fetched = runTask(ApiCaller::shared().getTandrelGroupByID(*team.groupID));
            QVERIFY(fetched);
            QVERIFY(!fetched->userGroupCreatorDeviceID);
            // Members are listed in the order they were added: Alice's group first, then Bob's.
            QCOMPARE(fetched->membersMap.keys(), QStringList({aliceGroupID, *bobGroup.groupID}));
        }
        {
            // Bob finds the group, unwraps its password from his entry and reads its content.
            InDevice in(*bob.home);
            const auto groups = runTask(ApiCaller::shared().getTandrelGroups());
            QVERIFY(groups);
            // Bob sees only Team, not Alice's user group.
            QCOMPARE(groups->groups.size(), 1);
            const GroupModel& received = groups->groups[0];
            // Bob's entry is opened with his user group's curve private key to recover the group
            // keys.
            const auto keys = GroupUtils::openMemberEntry(received, *received.membersMap.get(*bobGroup.groupID),
                                                          *bobGroup.groupCurvePrivateKey);
            QVERIFY(keys);
            // The server keeps four members of an entry; the private key travels in the content.
            QVERIFY(!keys->groupCurvePrivateKey);
            const auto opened = GroupUtils::openGroupContent(*received.groupContent, keys->groupAesPassword);
            QVERIFY(opened);
            QCOMPARE(opened->groupName, std::optional<QString>("Team"));
            // The content carries the group's curve private key, which the member entry does not,
            // so a member needs both to hold every key.
            QCOMPARE(opened->groupCurvePrivateKey, team.groupCurvePrivateKey);
        }
        {
            InDevice in(*alice.home);
            team.groupName = "Renamed";
            // Renaming means sealing the content again under the same AES password and replacing
            // it on the server word for word.
            const QString content = *GroupUtils::sealGroupContent(team, *team.groupAesPassword);
            QVERIFY(runTask(ApiCaller::shared().updateTandrelContent(content, *team.groupID, aliceGroupID)));
            QCOMPARE(runTask(ApiCaller::shared().getTandrelGroupByID(*team.groupID))->groupContent,
                     std::optional<QString>(content));
            // Alice removes Bob's user group from Team, acting as her own user group.
            QVERIFY(runTask(ApiCaller::shared().removeGroupMember(*team.groupID, aliceGroupID, *bobGroup.groupID)));
        }
        {
            InDevice in(*bob.home);
            // Once removed, Bob no longer sees Team among his groups.
            QVERIFY(runTask(ApiCaller::shared().getTandrelGroups())->groups.isEmpty());
            // Acting as a user group that is not Bob's is refused.
            QVERIFY(!runTask(ApiCaller::shared().updateTandrelContent("x", *team.groupID, aliceGroupID)));
        }
        {
            InDevice in(*alice.home);
            // Deleting Team leaves only Alice's user group, and fetching Team by ID then gives
            // nothing.
            QVERIFY(runTask(ApiCaller::shared().removeGroupFromTandrel(*team.groupID)));
            QVERIFY(!runTask(ApiCaller::shared().getTandrelGroupByID(*team.groupID)));
            QCOMPARE(runTask(ApiCaller::shared().getTandrelGroups())->groups.size(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestApiDevnet)
#include "test_api_devnet.moc"
