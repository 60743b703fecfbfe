// Events between devices of one network on the development network, several devices in one
// process taking turns: opening and sender checks, dispatch, the handlers, delivery and the poll.

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/common/timer_source.h"
#include "core/crypto/base64.h"
#include "core/crypto/curve.h"
#include "core/state/names.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/crypto/sealed_object.h"
#include "core/records/tandrel_certificate.h"
#include "core/events/event_delivery.h"
#include "core/events/event_seams.h"
#include "core/events/event_ui.h"
#include "core/events/tandrel_event_processor.h"
#include "core/notify/notification_manager.h"
#include "core/events/tandrel_system_timer.h"
#include "core/log/file_logger.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/tunnel/tunnel.h"
#include "platform/connector.h"
#include "platform/toast_service.h"
#include "tests/support/closed_port.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/fake_connector.h"
#include "tests/support/json_compare.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <stdexcept>

using namespace Devnet;
using namespace DevnetFixtures;

namespace {

// Drives the event code of several simulated devices of one network inside one process. A
// DevnetFleet supplies the devices and a local server whose store holds queued events, and each
// InDevice scope switches the process-wide state to one device's home before a call.
// RecordingToasts and RecordingUi take the place of the toast service and the UI target, and
// lambdas that only record replace the file-transfer and group-refresh seams. Each test therefore
// reads its outcome from these recorders, the server store and the log. initTestCase installs the
// recorders once, init restarts the server and clears the recorders before every test, and cleanup
// stops the server.
struct Toast {
    QString title, body, extra;
};

// Keeps every toast it is asked to show instead of displaying it; setup ignores its handlers, so
// only show calls can be observed.
class RecordingToasts : public ToastService {
public:
    void setup(const QString&, Handlers) override {}
    void show(const QString& title, const QString& body, const QString& extraJson) override
    {
        shown.append({title, body, extraJson});
    }
    // Cleared by init before each test; tests read the title, the body and the packed extra JSON
    // from it.
    QList<Toast> shown;
};

// UI target whose focus answer a test sets; it counts onboarding openings and keeps snack bar
// messages.
class RecordingUi : public EventUiTarget {
public:
    bool isMainWindowFocused() const override { return focused; }
    bool openOnboardingScreen() override
    {
        ++onboardingOpened;
        // Reports that the screen opened, so the caller carries on as on success.
        return true;
    }
    void showCircularSnackBar(const QString& message) override { snackBars.append(message); }

    // False by default, so a notification ends as a toast unless a test sets the window in front.
    bool focused = false;
    int onboardingOpened = 0;
    QStringList snackBars;
};

// The event map as it travels, with `event` signed by `signer` and sealed for `receiver`.
OJson sealedMap(const TandrelEvent& event, const QString& mapFrom, const RsaPrivateKey& signer,
                const RsaPublicKey& receiver)
{
    // Signs the event's JSON with the signer's key and seals it for the receiver. Signer and
    // mapFrom are chosen apart from the event, so tests can build maps whose outer sender, inner
    // sender and signature disagree.
    const EncryptedObject sealed = Utils::sealTandrelObject(JsonUtil::dump(event.toJson()), signer, receiver);
    OJson map;
    map["eventID"] = JsonUtil::str(event.eventID);
    // The outer sender comes from mapFrom, not from event.fromDeviceID, which the mismatch cases
    // rely on.
    map["fromDeviceID"] = JsonUtil::str(mapFrom);
    map["toDeviceID"] = JsonUtil::str(event.toDeviceID);
    // The sealed object is dumped to JSON and then base64 encoded, the form processEvent takes as
    // its payload.
    map["payload"] = JsonUtil::str(Utils::base64EncodeString(JsonUtil::dump(sealed.toJson())));
    return map;
}

// Reads a string field of a map as a QString; map.at throws on a missing key, so callers only pass
// keys that sealedMap sets.
QString text(const OJson& map, const char* key) { return QString::fromStdString(map.at(key).get<std::string>()); }

} // namespace

// One fleet and one environment serve the whole run, and each test makes fresh devices. The seams,
// the toast service, the UI target and the notification subscription stay installed from
// initTestCase to cleanupTestCase.
class TestEvents : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevnetFleet> m_fleet;
    RecordingToasts m_toasts;
    RecordingUi m_ui;
    QStringList m_transferCalls; // "<handler>:<eventID>"
    // Counts calls of the group-refresh seam, which always yields true.
    int m_groupRefreshes = 0;
    // Counts anotherDeviceRemoved notifications received through the subscription made in
    // initTestCase.
    int m_anotherRemovedNotices = 0;
    // Owner object of the notification subscription; it lives as long as the test object.
    QObject m_observer;

    // Creates the owner's device and, inside its home, saves the user name and a fresh user group
    // holding that device, so later calls on this device see a named user.
    SimDevice makeOwner()
    {
        SimDevice owner = m_fleet->makeOwner();
        // The name and the group must be saved inside this scope to land in the owner's home and
        // not in another device's.
        InDevice in(*owner.home);
        Utils::saveUserFullName("Alice");
        AppState::myLocalUserGroupModel = freshUserGroup("Alice", owner.deviceID);
        return owner;
    }

    // New member device invited by the owner; deviceRemovedNeedsTheRight calls m_fleet->admit
    // directly for other inviters and roles.
    SimDevice admitMember(SimDevice& owner, const QString& nickname)
    {
        return m_fleet->admit(owner, nickname, TandrelRole::member);
    }

    // Everyone's cached device list as the server has it now.
    void refreshLists(std::initializer_list<SimDevice*> devices)
    {
        // Runs the real device-list request inside each device's own home, so a device only knows
        // others that joined before its refresh. Every request must return a value.
        for (SimDevice* d : devices) {
            InDevice in(*d->home);
            require(runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse))
                        .has_value(),
                    "device list");
        }
    }

    // IDs of the events the server store still holds for a device; tests read an empty list as the
    // event having been confirmed or dropped.
    QStringList queuedIDs(const QString& deviceID)
    {
        QStringList ids;
        for (const EventRow& e : m_fleet->server().store().eventsFor(deviceID))
            ids.append(e.eventID);
        return ids;
    }

    // Opens each queued event the way the receiver would; every caller first enters that device's
    // home, because the opening runs as whichever device is current.
    QList<TandrelEvent> queuedEvents(SimDevice& d)
    {
        QList<TandrelEvent> out;
        for (const EventRow& e : m_fleet->server().store().eventsFor(d.deviceID)) {
            const auto opened = runTask(TandrelEventProcessor::decryptRawPayloadData(e.fromDeviceID, e.payload));
            // A queued payload that does not open fails the test here, unlike in processEvent.
            require(opened.has_value(), "queued event opens");
            out.append(TandrelEvent::fromJson(*opened));
        }
        return out;
    }

    // Unsealed event whose ID is "event" plus 32 random characters; the type string comes from the
    // enum, and openingAndDispatch overwrites it with raw strings.
    static TandrelEvent makeEvent(const QString& from, const QString& to, TandrelEventType type, OJson payload)
    {
        TandrelEvent e;
        e.eventID = "event" + Utils::generateRandomCode(32);
        e.fromDeviceID = from;
        e.toDeviceID = to;
        e.type = TandrelEventTypes::toString(type);
        e.payload = std::move(payload);
        return e;
    }

    void queue(const SimDevice& to, const TandrelEvent& event)
    {
        // Queues a row with a placeholder payload. That is enough to see confirmation, because the
        // handlers called directly here get the event object and never the queued payload.
        m_fleet->server().store().putEvent(to.tandrelID, EventRow{event.eventID, event.fromDeviceID, to.deviceID, "x"});
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(5);
        // Installed for the whole run; cleanupTestCase clears both before the recorders are
        // destroyed with the test object.
        ToastService::setInstance(&m_toasts);
        TandrelEventProcessor::setUiTarget(&m_ui);
        // Builds a seam for one handler name; each call appends name:eventID, so tests can compare
        // m_transferCalls with an exact expected order.
        auto record = [this](const char* name) {
            return [this, name](const TandrelEvent& e) { m_transferCalls.append(QString(name) + ":" + e.eventID); };
        };
        EventSeams::processFileTransferEventRequest = record("fileTransfer");
        EventSeams::updateUserFilesTransferStatus = record("updateUserFilesTransferStatus");
        EventSeams::updateSingleFileTransferStatus = record("updateSingleFileTransferStatus");
        // The group refresh is only counted and never reaches the server.
        EventSeams::refreshAllGroupsFromApi = [this]() -> QCoro::Task<bool> {
            ++m_groupRefreshes;
            co_return true;
        };
        // The notice is counted, not checked, so the device-removed tests can read the count after
        // advancing the manual clock.
        NotificationCenter::shared().subscribe(NotificationName::anotherDeviceRemoved, &m_observer,
                                               [this](const std::any&) { ++m_anotherRemovedNotices; });
    }

    void cleanupTestCase()
    {
        // Cleared first so that nothing reaches the recorders while the fleet and the environment
        // are torn down.
        ToastService::setInstance(nullptr);
        TandrelEventProcessor::setUiTarget(nullptr);
        m_fleet.reset();
        m_env.reset();
    }

    void init()
    {
        // The server runs only during a test: init starts it and cleanup stops it.
        m_fleet->startServer();
        m_toasts.shown.clear();
        // A new RecordingUi resets focus to false, the onboarding count to 0 and the snack bars to
        // empty in one step.
        m_ui = RecordingUi();
        m_transferCalls.clear();
        m_groupRefreshes = 0;
        m_anotherRemovedNotices = 0;
    }

    void cleanup() { m_fleet->stopServer(); }

    // The poll: a notification queued by one device is listed, opened, handled and confirmed by
    // the other; a toast only when the window is not in front.
    void queuedNotificationIsFetchedAndConfirmed_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::newRow("window in the background") << false;
        QTest::newRow("window has the focus") << true;
    }
    void queuedNotificationIsFetchedAndConfirmed()
    {
        QFETCH(bool, focused);
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        // Only Alice's list is refreshed, because she must find Bob's record and public key to
        // seal the event for him.
        refreshLists({&alice});
        // The extra data's payload field is a JSON string, not an object; the round trip below
        // must give it back unchanged.
        const OJson extra = OJson::parse(R"({"action":"fileTransfer","payload":"{}"})");
        {
            InDevice in(*alice.home);
            const auto receiver = Utils::getUserDeviceById(bob.deviceID);
            QVERIFY(receiver && receiver->rsaPubKey);
            // Sent from Alice's home, so the event is signed with her key and queued for Bob on
            // the server.
            runTask(Utils::sendEventToDevice(*receiver, TandrelEventType::notification, alice.deviceID,
                                             EventNotificationModel{"Hello", "From Alice", extra}.toJson()));
        }
        // Exactly one row is queued before Bob polls, so an empty queue afterwards shows that Bob
        // confirmed it.
        QCOMPARE(queuedIDs(bob.deviceID).size(), 1);

        InDevice in(*bob.home);
        m_ui.focused = focused;
        // The checks after the poll wait for their result instead of reading it at once.
        runTask(TandrelEventProcessor::getEventList());
        QVERIFY(waitUntil([&] { return queuedIDs(bob.deviceID).isEmpty(); }));
        if (focused) {
            // With the window in front, handling still confirms the event but shows no toast.
            QVERIFY(m_toasts.shown.isEmpty());
        } else {
            QVERIFY(waitUntil([&] { return !m_toasts.shown.isEmpty(); }));
            QCOMPARE(m_toasts.shown.size(), 1);
            QCOMPARE(m_toasts.shown[0].title, QString("Hello"));
            QCOMPARE(m_toasts.shown[0].body, QString("From Alice"));
            // The extra data comes back to the click handler with the event's signer.
            const auto unpacked = ToastExtra::unpack(m_toasts.shown[0].extra);
            QVERIFY(unpacked.data);
            JCOMPARE(*unpacked.data, extra);
            QCOMPARE(unpacked.signer, alice.deviceID);
        }
    }

    // Opening, the sender check and dispatch by type. The transfer handlers are called before
    // processEvent returns, so an event that gets through any check shows up at once.
    void openingAndDispatch_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("signedByOther");
        QTest::addColumn<QString>("mapFrom"); // "sender", "other" or an unknown ID
        QTest::addColumn<bool>("namesOther"); // the event names another device as its sender
        QTest::addColumn<bool>("garbled");
        QTest::addColumn<QString>("handler");
        // logged is text the new log must contain; an empty value means the log is not checked.
        QTest::addColumn<QString>("logged");

        // Only the first three rows reach a handler, each exactly once; every other row must call
        // none.
        QTest::newRow("transfer offer") << "fileTransfer" << false << "sender" << false << false << "fileTransfer" << "";
        QTest::newRow("answer to an offer") << "updateUserFilesTransferStatus" << false << "sender" << false << false
                                            << "updateUserFilesTransferStatus" << "";
        QTest::newRow("progress of one file") << "updateSingleFileTransferStatus" << false << "sender" << false
                                              << false << "updateSingleFileTransferStatus" << "";
        // Signed by Carol but delivered as Alice, so checking the signature with Alice's key
        // fails.
        QTest::newRow("signed with another device's key")
            << "fileTransfer" << true << "sender" << false << false << "" << "processEvent error: Signature is not valid";
        // An outer sender known nowhere leaves no key to verify the signature with.
        QTest::newRow("sender's key found nowhere")
            << "fileTransfer" << false << "deviceNobody" << false << false << "" << "processEvent no deviceRsaPubKey found";
        // Signed by Alice, who is also the outer sender, but the event inside names Carol.
        QTest::newRow("names a sender other than its signer")
            << "fileTransfer" << false << "sender" << true << false << "" << "processEvent sender mismatch";
        // Signed by Alice and naming Alice, yet delivered as from Carol, so verifying with Carol's
        // key fails.
        QTest::newRow("passed on under another sender")
            << "fileTransfer" << false << "other" << false << false << "" << "processEvent error: Signature is not valid";
        // Type strings must match exactly: a trailing space or a different letter case reaches no
        // handler, and no log text is required.
        QTest::newRow("type with a trailing space") << "fileTransfer " << false << "sender" << false << false << "" << "";
        QTest::newRow("type in other letter case") << "FileTransfer" << false << "sender" << false << false << "" << "";
        // Only the error prefix is required, because the rest of the message is not fixed here.
        QTest::newRow("payload not base64 JSON") << "fileTransfer" << false << "sender" << false << true << ""
                                                 << "processEvent error: ";
    }
    void openingAndDispatch()
    {
        QFETCH(QString, type);
        QFETCH(bool, signedByOther);
        QFETCH(QString, mapFrom);
        QFETCH(bool, namesOther);
        QFETCH(bool, garbled);
        QFETCH(QString, handler);
        QFETCH(QString, logged);

        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        SimDevice carol = admitMember(alice, "Carol");
        // The inner sender is Carol only in the namesOther row; the unknown type is replaced by
        // the raw string on the next line.
        TandrelEvent event = makeEvent(namesOther ? carol.deviceID : alice.deviceID, bob.deviceID,
                                       TandrelEventType::unknown, OJson::object());
        event.type = type;
        // Resolves mapFrom: "sender" to Alice, "other" to Carol, and any other value as given,
        // such as deviceNobody.
        const QString from = mapFrom == "sender" ? alice.deviceID : mapFrom == "other" ? carol.deviceID : mapFrom;
        // Signed by Carol when signedByOther is set, else by Alice; always sealed for Bob.
        const OJson map = sealedMap(event, from, (signedByOther ? carol : alice).keys.privateKey, bob.keys.publicKey);
        // The garbled text replaces the sealed payload, while the outer sender stays the one from
        // the map.
        const QString payload = garbled ? QString("not%%base64") : text(map, "payload");

        InDevice in(*bob.home);
        // Log length before the call, so that only text added by this call is searched.
        const qsizetype logBefore = loggedText().size();
        // The outer sender is read back from the map, so it is mapFrom's resolved value.
        runTask(TandrelEventProcessor::processEvent(text(map, "fromDeviceID"), payload));
        // Compared at once with no wait; an empty handler means the list must stay empty.
        QCOMPARE(m_transferCalls, handler.isEmpty() ? QStringList() : QStringList{handler + ":" + event.eventID});
        const QString newLog = loggedText().mid(logBefore);
        // The new log is printed on failure to show what was logged instead.
        if (!logged.isEmpty())
            QVERIFY2(newLog.contains(logged), qPrintable(newLog));
    }

    // A list is handled in order up to the first entry that lacks its texts; the rest waits.
    void eventListStopsAtAnIncompleteEntry()
    {
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        // Each call makes a new, properly signed and sealed fileTransfer event from Alice to Bob
        // with a fresh random ID.
        auto map = [&] {
            const TandrelEvent e = makeEvent(alice.deviceID, bob.deviceID, TandrelEventType::fileTransfer, OJson::object());
            return sealedMap(e, alice.deviceID, alice.keys.privateKey, bob.keys.publicKey);
        };
        const OJson first = map(), after = map(), last = map();
        // Shares after's event ID but has no payload field; this is the entry the list must stop
        // at.
        OJson incomplete = after;
        incomplete.erase("payload");

        InDevice in(*bob.home);
        // Order first, incomplete, after: only first may be handled.
        runTask(TandrelEventProcessor::processEventList({first, incomplete, after}));
        // Waits for exactly one call; if after were handled later, the comparison below would
        // catch it.
        QVERIFY(waitUntil([&] { return m_transferCalls.size() == 1; }));
        // Handled after the list: had the loop gone on, `after` would be in before it.
        runTask(TandrelEventProcessor::processEvent(alice.deviceID, text(last, "payload")));
        // Expects first then last; an entry for after between them would show that the loop went
        // past the incomplete entry.
        QCOMPARE(m_transferCalls, QStringList({"fileTransfer:" + text(first, "eventID"),
                                               "fileTransfer:" + text(last, "eventID")}));
    }

    // Join-group handling: with a payload the groups are refreshed once and the queued event is
    // confirmed; without one, neither happens.
    void joinGroupRefreshesThenConfirms_data()
    {
        QTest::addColumn<bool>("withPayload");
        QTest::newRow("with payload") << true;
        QTest::newRow("without payload") << false;
    }
    void joinGroupRefreshesThenConfirms()
    {
        QFETCH(bool, withPayload);
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        TandrelEvent event = makeEvent(alice.deviceID, bob.deviceID, TandrelEventType::joinGroup, OJson::object());
        // reset() leaves the event with no payload at all, which is not the same as an empty
        // object.
        if (!withPayload)
            event.payload.reset();
        // Queued so that confirmation shows up as the row disappearing.
        queue(bob, event);
        InDevice in(*bob.home);
        // The handler is called directly, skipping opening and dispatch.
        runTask(TandrelEventProcessor::_processJoinGroup(event));
        QCOMPARE(m_groupRefreshes, withPayload ? 1 : 0);
        // An empty queue must match withPayload, so the event without a payload stays queued.
        QCOMPARE(queuedIDs(bob.deviceID).isEmpty(), withPayload);
    }

    // A device-removed event, handled by `receiver` (owner or member) about `removed`.
    void deviceRemoved_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<bool>("senderMatches");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("removedFromServer");
        QTest::addColumn<bool>("snackBar");

        // Rows: Alice, the owner, confirms, gets Carol removed on the server and shows a snack
        // bar; Bob, a member, only confirms; a payload whose sender field is Alice while Carol
        // sent the event is not confirmed at all.
        QTest::newRow("owner told another device left") << "alice" << "carol" << true << true << true << true;
        QTest::newRow("member told another device left") << "bob" << "carol" << true << true << false << false;
        QTest::newRow("payload names another sender") << "alice" << "carol" << false << false << false << false;
    }
    void deviceRemoved()
    {
        QFETCH(QString, receiver);
        QFETCH(QString, removed);
        QFETCH(bool, senderMatches);
        QFETCH(bool, confirmed);
        QFETCH(bool, removedFromServer);
        QFETCH(bool, snackBar);

        // Manual time, so the delayed notice fires only when the test advances the clock.
        ScopedManualTime time;
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        SimDevice carol = admitMember(alice, "Carol");
        // Alice and Bob refresh after Carol joined, so both lists hold Carol.
        refreshLists({&alice, &bob});
        // The rows use only "alice" or "bob" as receiver and only "carol" as removed.
        SimDevice& to = receiver == "alice" ? alice : bob;
        SimDevice& gone = removed == "carol" ? carol : bob;

        // Carol leaves; the event about it comes from her own device.
        const EventDeviceRemovedModel model{senderMatches ? carol.deviceID : alice.deviceID, gone.deviceID,
                                            alice.tandrelID, 1};
        // The event itself always comes from Carol; senderMatches changes only the payload's first
        // field, which the other tests compare with the sender.
        const TandrelEvent event = makeEvent(carol.deviceID, to.deviceID, TandrelEventType::deviceRemoved, model.toJson());
        queue(to, event);

        InDevice in(*to.home);
        runTask(TandrelEventProcessor::_processDeviceRemoved(event));
        QCOMPARE(queuedIDs(to.deviceID).isEmpty(), confirmed);
        // Counts as removed when the server has no row or a row that is no longer active; only the
        // owner's row expects this.
        QCOMPARE(!m_fleet->server().store().device(gone.deviceID) || m_fleet->server().store().device(gone.deviceID)->state != DeviceState::active,
                 removedFromServer);
        // The removed device is not this one, so onboarding never opens.
        QCOMPARE(m_ui.onboardingOpened, 0);

        // The screens hear of it 14 seconds later, not before.
        time.advance(TandrelEventProcessor::kAnotherDeviceRemovedDelayMs - 1);
        // One millisecond short of the delay, pending work is run and still no notice has arrived.
        QCoreApplication::processEvents();
        QCOMPARE(m_anotherRemovedNotices, 0);
        // The last millisecond makes the notice due, but only in confirmed rows.
        time.advance(1);
        // The second argument, 1000, bounds the wait; unconfirmed rows wait for a count of zero.
        QVERIFY(waitUntil([&] { return m_anotherRemovedNotices == (confirmed ? 1 : 0); }, 1000));
        QCoreApplication::processEvents();
        // Processing once more before reading the count makes sure the notice fired only once.
        QCOMPARE(m_anotherRemovedNotices, confirmed ? 1 : 0);
        // Only the owner's row expects the snack bar.
        QCOMPARE(m_ui.snackBars,
                 snackBar ? QStringList{"A device was removed from your Tandrel Home"} : QStringList());
    }

    // This device removed, with a second network stored: from the current network, the second
    // becomes current and the onboarding screen takes over; from the other one, only that one
    // is forgotten.
    void deviceRemovedIsThisDevice_data()
    {
        QTest::addColumn<bool>("fromCurrent");
        QTest::newRow("from the current network") << true;
        QTest::newRow("from another stored network") << false;
    }
    void deviceRemovedIsThisDevice()
    {
        QFETCH(bool, fromCurrent);
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        // A device-removed event with an empty payload, queued for Bob; its payload is filled in
        // below.
        const TandrelEvent probe = makeEvent(alice.deviceID, bob.deviceID, TandrelEventType::deviceRemoved, {});
        queue(bob, probe);
        // The owner removed Bob before Bob handles the event: the server confirms it.
        if (fromCurrent)
            m_fleet->server().store().removeDevice(bob.deviceID);
        InDevice in(*bob.home);
        // A copy of the current network saved under a second ID, so Bob has two networks stored.
        Tandrel other = *AppState::userCurrentTandrel();
        other.tandrelID = "tandrelSecond";
        QVERIFY(Utils::saveTandrelForTandrelID(other, "tandrelSecond"));

        // removedFrom is the network the event concerns; remaining is the network that must be
        // current afterwards.
        const QString removedFrom = fromCurrent ? bob.tandrelID : QString("tandrelSecond");
        const QString remaining = fromCurrent ? QString("tandrelSecond") : bob.tandrelID;
        // The removed network's configuration, as a tunnel start leaves it: it holds the
        // device's WireGuard private key.
        const QString removedConfig = Utils::wgConfigFilePath(removedFrom);
        // An empty file is created at the removed network's configuration path; the checks below
        // verify that it is deleted.
        QVERIFY(QDir().mkpath(QFileInfo(removedConfig).path()));
        QVERIFY(QFile(removedConfig).open(QIODevice::WriteOnly));
        // The fake connector records every command it is given, so the test can count tunnel
        // uninstalls.
        FakeConnector connector(FAKE_CONNECTOR_BINARY, m_env->root());
        TandrelEvent event = probe;
        // Payload with Alice as sender, Bob as the removed device and removedFrom as the network.
        event.payload = EventDeviceRemovedModel{alice.deviceID, bob.deviceID, removedFrom, 1}.toJson();
        runTask(TandrelEventProcessor::_processDeviceRemoved(event));
        // Afterwards remaining is current, and the removed network is gone from memory and from
        // the secure store, with its configuration file deleted.
        QCOMPARE(AppState::userCurrentTandrel()->tandrelID, std::optional<QString>(remaining));
        QVERIFY(!AppState::userTandrelMap.contains(removedFrom));
        QVERIFY(!Utils::getTandrelFromSecureStore(removedFrom));
        QVERIFY(Utils::getTandrelFromSecureStore(remaining));
        QVERIFY(!QFile::exists(removedConfig));
        // Calls are filtered by the path fragment; endsWith ties the single uninstall to the
        // removed network's tunnel name.
        const QStringList stops = connector.calls().filter("/uninstalltunnelservice");
        QCOMPARE(stops.size(), 1);
        QVERIFY(stops[0].endsWith(Platform::tunnelName(removedFrom)));
        QCOMPARE(m_ui.onboardingOpened, fromCurrent ? 1 : 0);
        // Still a member of the current network: the event is consumed there.
        if (!fromCurrent)
            QVERIFY(queuedIDs(bob.deviceID).isEmpty());

        // The same notice again (the queued copy after the direct one) leaves the network now
        // current alone.
        runTask(TandrelEventProcessor::_processDeviceRemoved(event));
        // On the second run the event's network is no longer stored, so there must be no further
        // uninstall and onboarding must not open again.
        QCOMPARE(AppState::userCurrentTandrel()->tandrelID, std::optional<QString>(remaining));
        QVERIFY(AppState::userTandrelMap.contains(remaining));
        QCOMPARE(connector.calls().filter("/uninstalltunnelservice").size(), 1);
        QCOMPARE(m_ui.onboardingOpened, fromCurrent ? 1 : 0);
    }

    // Who may remove whom, as the server decides it: the device itself, another device of its
    // user, an owner's device any, a group manager's any but an owner's. Here the owner's
    // device (Alice) or a member's (Carol) is told; it acts only on a rightful event, and
    // consumes the others without acting.
    void deviceRemovedNeedsTheRight_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<bool>("acted");
        // Rows: the signer, the device named as removed, the receiver, and whether the receiver
        // acts on it.
        QTest::newRow("a device leaves") << "bob" << "bob" << "alice" << true;
        QTest::newRow("another device of the same user") << "bob" << "bob2" << "alice" << true;
        QTest::newRow("the second device removes the first") << "bob2" << "bob" << "alice" << true;
        QTest::newRow("member names another user's device") << "bob" << "carol" << "alice" << false;
        QTest::newRow("member's second device names another user's") << "bob2" << "carol" << "alice" << false;
        QTest::newRow("member names the owner's device") << "bob" << "alice" << "carol" << false;
        QTest::newRow("group manager removes a member") << "grace" << "carol" << "alice" << true;
        QTest::newRow("group manager names the owner's device") << "grace" << "alice" << "carol" << false;
        QTest::newRow("owner removes a group manager") << "alice" << "grace" << "carol" << true;
        // forger maps to Bob's device, whose certificate is replaced below.
        QTest::newRow("certificate not from its inviter") << "forger" << "carol" << "alice" << false;
        // gone is an ID that no list holds; the row still expects the removal to be carried out.
        QTest::newRow("device that left already") << "grace" << "gone" << "alice" << true;
    }
    void deviceRemovedNeedsTheRight()
    {
        QFETCH(QString, signer);
        QFETCH(QString, removed);
        QFETCH(QString, receiver);
        QFETCH(bool, acted);
        ScopedManualTime time;
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        // bob2 is invited by Bob, so Bob and bob2 are devices of one user.
        SimDevice bob2 = m_fleet->admit(bob, "Bob's laptop", TandrelRole::owner);
        SimDevice carol = admitMember(alice, "Carol");
        // Grace is admitted by Alice with the group manager role.
        SimDevice grace = m_fleet->admit(alice, "Grace", TandrelRole::groupManager);
        // Only the two receivers' lists are refreshed.
        refreshLists({&alice, &carol});
        QMap<QString, SimDevice*> byName{{"alice", &alice}, {"bob", &bob}, {"bob2", &bob2},
                                         {"carol", &carol}, {"grace", &grace}, {"forger", &bob}};
        SimDevice& to = *byName[receiver];
        const QString signerID = byName[signer]->deviceID;
        // Every name used in the rows is a key of byName, so the lookups never return null.
        const QString removedID = removed == "gone" ? QString("deviceLeftLongAgo") : byName[removed]->deviceID;
        InDevice in(*to.home);
        if (signer == "forger") {
            // Bob's certificate replaced by one naming Alice as inviter, signed by Bob himself.
            for (Device& d : AppState::deviceList->devices) {
                if (d.deviceID != bob.deviceID)
                    continue;
                TandrelCertificate forged = Utils::getTandrelCertificateFromCert(*d.cert);
                forged.role = TandrelRole::owner;
                forged.inviter->deviceID = alice.deviceID;
                d.cert = Utils::signTandrelObject(JsonUtil::dump(forged.toJson()), bob.keys.privateKey);
            }
        }
        int removals = 0;
        // Counts remove requests reaching the server during the handler only; the hook is cleared
        // right after the call.
        m_fleet->server().service().requestSeen = [&](const QString& path) {
            if (path == "device/remove")
                ++removals;
        };
        const EventDeviceRemovedModel model{signerID, removedID, alice.tandrelID, 1};
        const TandrelEvent event = makeEvent(signerID, to.deviceID, TandrelEventType::deviceRemoved, model.toJson());
        queue(to, event);
        const qsizetype logBefore = loggedText().size();
        runTask(TandrelEventProcessor::_processDeviceRemoved(event));
        m_fleet->server().service().requestSeen = nullptr;

        // Consumed either way: a refused event would fail the same way at every poll.
        QVERIFY(queuedIDs(to.deviceID).isEmpty());
        // A rightful event makes exactly one remove request and a refused one makes none, with
        // "not acted on" logged instead.
        QCOMPARE(removals, acted ? 1 : 0);
        QCOMPARE(loggedText().mid(logBefore).contains("not acted on"), !acted);
        // The full delay passes at once; the notice must come in acted rows only.
        time.advance(TandrelEventProcessor::kAnotherDeviceRemovedDelayMs);
        QVERIFY(waitUntil([&] { return m_anotherRemovedNotices == (acted ? 1 : 0); }, 1000));
        QCOMPARE(m_anotherRemovedNotices, acted ? 1 : 0);
        // No row removes the receiving device, so onboarding stays closed and a current network
        // remains.
        QCOMPARE(m_ui.onboardingOpened, 0);
        QVERIFY(AppState::userCurrentTandrel());
        // What the server did with the owner's rights: only what the signer could have done.
        if (receiver == "alice" && removed != "gone") {
            const auto row = m_fleet->server().store().device(removedID);
            QCOMPARE(row && row->state == DeviceState::active, !acted);
        }
    }

    // This device named as removed: forgotten only when the sender may remove it and the server
    // confirms that it is gone; no answer from the server keeps everything for a later poll.
    void deviceRemovedThisDeviceNeedsTheServersWord_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("server"); // "removed", "lists it", "unreachable"
        QTest::addColumn<bool>("forgotten");
        QTest::addColumn<bool>("consumed");
        // consumed is false in the unreachable row, so the event stays queued for a later poll.
        QTest::newRow("owner removed it") << "alice" << "removed" << true << false;
        QTest::newRow("owner's event came first") << "alice" << "lists it" << false << true;
        QTest::newRow("server unreachable") << "alice" << "unreachable" << false << false;
        QTest::newRow("member names this device") << "bob" << "lists it" << false << true;
    }
    void deviceRemovedThisDeviceNeedsTheServersWord()
    {
        QFETCH(QString, signer);
        QFETCH(QString, server);
        QFETCH(bool, forgotten);
        QFETCH(bool, consumed);
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        SimDevice carol = admitMember(alice, "Carol");
        // Only Carol, the receiver, refreshes her list.
        refreshLists({&carol});
        const QString signerID = signer == "alice" ? alice.deviceID : bob.deviceID;
        const EventDeviceRemovedModel model{signerID, carol.deviceID, alice.tandrelID, 1};
        const TandrelEvent event = makeEvent(signerID, carol.deviceID, TandrelEventType::deviceRemoved, model.toJson());
        queue(carol, event);
        if (server == "removed")
            m_fleet->server().store().removeDevice(carol.deviceID);
        // A closed port gives a local address where nothing answers.
        ClosedPort closed;
        // The old value is saved so it can be restored after the call, letting the checks reach
        // the fleet's server again.
        const QByteArray publicApi = qgetenv("TANDREL_PUBLIC_API_URL");
        if (server == "unreachable")
            qputenv("TANDREL_PUBLIC_API_URL", QString("http://127.0.0.1:%1/").arg(closed.port()).toUtf8());
        // Forgetting the last network stops its tunnel: nothing real is run for it here.
        qputenv("TANDREL_CONNECTOR", "/bin/true");
        InDevice in(*carol.home);
        runTask(TandrelEventProcessor::_processDeviceRemoved(event));
        // Restored right after the handler, before the checks that read the server's store.
        qputenv("TANDREL_PUBLIC_API_URL", publicApi);
        qunsetenv("TANDREL_CONNECTOR");

        // Forgotten means gone from the map, no current network and nothing in the secure store,
        // with onboarding opened once.
        QCOMPARE(AppState::userTandrelMap.contains(alice.tandrelID), !forgotten);
        QCOMPARE(AppState::userCurrentTandrel().has_value(), !forgotten);
        QCOMPARE(Utils::getTandrelFromSecureStore(alice.tandrelID).has_value(), !forgotten);
        QCOMPARE(m_ui.onboardingOpened, forgotten ? 1 : 0);
        if (server != "removed") // a removed device can no longer confirm anything
            QCOMPARE(queuedIDs(carol.deviceID).isEmpty(), consumed);
    }

    // A device that left: its events fail the key look-up for good. A queued one is dropped
    // with one log line instead of coming back with every poll; one posted to the endpoint,
    // where anyone can name any event, is only refused.
    void eventFromADeviceThatLeft_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("fetched from the queue") << true;
        QTest::newRow("posted to the endpoint") << false;
    }
    void eventFromADeviceThatLeft()
    {
        QFETCH(bool, queued);
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        SimDevice carol = admitMember(alice, "Carol");
        const TandrelEvent event = makeEvent(carol.deviceID, bob.deviceID, TandrelEventType::fileTransfer, OJson::object());
        const OJson map = sealedMap(event, carol.deviceID, carol.keys.privateKey, bob.keys.publicKey);
        // Queued with the real sealed payload, unlike queue(), so the poll can open it up to the
        // key check.
        m_fleet->server().store().putEvent(carol.tandrelID,
                                           EventRow{event.eventID, carol.deviceID, bob.deviceID, text(map, "payload")});
        // Carol is removed after her event is queued, and Bob refreshes afterwards, so his list
        // lacks her.
        m_fleet->server().store().removeDevice(carol.deviceID);
        refreshLists({&bob});

        InDevice in(*bob.home);
        const qsizetype logBefore = loggedText().size();
        auto newLog = [&] { return loggedText().mid(logBefore); };
        // dropped is the line expected for a queued event whose sender is gone; noKey is the line
        // of a failed key look-up.
        const QString dropped =
            QString("processEvent sender %1 no longer exists; event %2 dropped").arg(carol.deviceID, event.eventID);
        const QString noKey = "processEvent no deviceRsaPubKey found";
        if (queued)
            runTask(TandrelEventProcessor::getEventList());
        else
            runTask(TandrelEventProcessor::processEventList({map}));
        // Either line ends the wait; the branches below tell which one each row expects.
        QVERIFY(waitUntil([&] { return newLog().contains(dropped) || newLog().contains(noKey); }));
        if (queued) {
            QVERIFY(waitUntil([&] { return queuedIDs(bob.deviceID).isEmpty(); }));
            // The next poll lists nothing: nothing more is said.
            runTask(TandrelEventProcessor::getEventList());
            // After two polls the dropped line appears exactly once, and the key error is never
            // logged on the queued path.
            QCOMPARE(newLog().count(dropped), 1);
            QCOMPARE(newLog().count(noKey), 0);
        } else {
            // Posted directly, the event is refused and the queued copy stays, because only a
            // fetched event is dropped.
            QCOMPARE(queuedIDs(bob.deviceID), QStringList{event.eventID});
            QCOMPARE(newLog().count(dropped), 0);
        }
        QVERIFY(m_transferCalls.isEmpty());
    }

    // Strangers cannot make this device ask the server about every sender they make up: a
    // device the server does not know is remembered for a while, and look-ups per minute
    // are capped (the rest fail for now, as when the server is unreachable).
    void keyLookupsForUnknownSendersAreBounded()
    {
        ScopedManualTime time;
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        refreshLists({&bob});
        int lookups = 0;
        // Counts the public-key look-ups that reach the server.
        m_fleet->server().service().requestSeen = [&](const QString& path) {
            if (path == "device/pubkey")
                ++lookups;
        };
        const TandrelEvent event = makeEvent(alice.deviceID, bob.deviceID, TandrelEventType::fileTransfer, OJson::object());
        // Validly sealed by Alice for Bob; only the outer sender changes from call to call.
        const QString payload = text(sealedMap(event, alice.deviceID, alice.keys.privateKey, bob.keys.publicKey), "payload");
        InDevice in(*bob.home);
        auto fromStranger = [&](const QString& name) { runTask(TandrelEventProcessor::processEvent(name, payload)); };

        // Three events from one unknown sender cost one look-up, because the unknown answer is
        // remembered.
        for (int i = 0; i < 3; ++i)
            fromStranger("deviceStranger");
        QCOMPARE(lookups, 1);
        // Once the memory time has passed, the same name is asked again, giving 2 look-ups.
        time.advance(Utils::kUnknownDeviceMemoryMs);
        fromStranger("deviceStranger");
        QCOMPARE(lookups, 2);

        // A new minute. kKeyLookupsPerMinute+10 distinct names make only kKeyLookupsPerMinute
        // look-ups; with a cap of 30, for example, the total would be 32 and 10 names would be
        // refused.
        time.advance(60'000);
        for (int i = 0; i < Utils::kKeyLookupsPerMinute + 10; ++i)
            fromStranger(QString("deviceMadeUp%1").arg(i));
        QCOMPARE(lookups, 2 + Utils::kKeyLookupsPerMinute);
        // Another minute lifts the cap, so deviceLate is looked up once more.
        time.advance(60'000);
        fromStranger("deviceLate");
        QCOMPARE(lookups, 3 + Utils::kKeyLookupsPerMinute);
        // A device of the network is looked up in the cached list, never refused.
        fromStranger(alice.deviceID);
        // Only the event from Alice reaches the handler; every stranger's event fails.
        QCOMPARE(m_transferCalls, QStringList{"fileTransfer:" + event.eventID});
        m_fleet->server().service().requestSeen = nullptr;
    }

    // The snack bar names the network by its friendly name, else its ID, else "Tandrel". A
    // certificate that cannot be read counts as none (the owner's view), instead of throwing
    // out of the timer.
    void anotherDeviceRemovedNamesTheNetwork_data()
    {
        QTest::addColumn<QString>("friendlyName");
        QTest::addColumn<QString>("tandrelID");
        QTest::addColumn<bool>("unreadableCertificate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("friendly name") << "Family" << "tandrel1" << false << "A device was removed from your Tandrel Family";
        QTest::newRow("empty friendly name") << "" << "tandrel1" << false
                                             << "A device was removed from your Tandrel tandrel1";
        QTest::newRow("no names") << "" << "" << false << "A device was removed from your Tandrel Tandrel";
        QTest::newRow("unreadable certificate") << "Family" << "tandrel1" << true
                                                << "A device was removed from your Tandrel Family";
    }
    void anotherDeviceRemovedNamesTheNetwork()
    {
        QFETCH(QString, friendlyName);
        QFETCH(QString, tandrelID);
        QFETCH(bool, unreadableCertificate);
        QFETCH(QString, expected);
        ScopedManualTime time;
        // A bare record that is stored nowhere is enough for the snack bar text.
        Tandrel record;
        record.friendlyName = friendlyName;
        record.tandrelID = tandrelID;
        // The certificate text cannot be read; the expected message is the same as in the readable
        // case.
        if (unreadableCertificate)
            record.tandrelSetupResponse.cert = SignedTandrelObject{"not a certificate", "x", "y"};
        // Called directly; the snack bar appears only once the manual clock reaches the delay.
        TandrelEventProcessor::_notifyAnotherDeviceRemoved(record);
        time.advance(TandrelEventProcessor::kAnotherDeviceRemovedDelayMs);
        QCOMPARE(m_ui.snackBars, QStringList{expected});
    }

    // Who gets a device-removed event: every other device of the cached list, the removed
    // one too unless it is the sender; all deposited before the call returns.
    void deviceRemovedGoesToEveryOtherDevice_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QStringList>("receivers");
        QTest::newRow("a device leaves") << "carol" << "carol" << QStringList{"alice", "bob"};
        QTest::newRow("the owner removes a device") << "alice" << "bob" << QStringList{"bob", "carol"};
    }
    void deviceRemovedGoesToEveryOtherDevice()
    {
        QFETCH(QString, sender);
        QFETCH(QString, removed);
        QFETCH(QStringList, receivers);
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        SimDevice carol = admitMember(alice, "Carol");
        // All three lists are refreshed, so the sender knows every device.
        refreshLists({&alice, &bob, &carol});
        QMap<QString, SimDevice*> byName{{"alice", &alice}, {"bob", &bob}, {"carol", &carol}};
        {
            InDevice in(*byName[sender]->home);
            // Sent from the sender's home, and the call must return true.
            QVERIFY(runTask(ApiCaller::shared().notifyDeviceRemovedEventToAllTandrelDevices(
                *AppState::userCurrentTandrel(), byName[removed]->deviceID)));
        }
        // Every send is in by the time the call returns.
        for (auto it = byName.begin(); it != byName.end(); ++it) {
            // Each device, the sender included, is checked in its own home; the sender is never
            // among the receivers.
            const bool expected = receivers.contains(it.key());
            InDevice in(*it.value()->home);
            const QList<TandrelEvent> events = queuedEvents(*it.value());
            QCOMPARE(events.size(), expected ? 1 : 0);
            if (!expected)
                continue;
            QCOMPARE(events[0].eventType(), TandrelEventType::deviceRemoved);
            // These IDs start with "event" plus the network ID, unlike the random IDs of
            // sendEventToDevice.
            QVERIFY(events[0].eventID.startsWith("event" + alice.tandrelID));
            const auto model = EventDeviceRemovedModel::fromJson(*events[0].payload);
            // deviceRSA carries the sender's device ID.
            QCOMPARE(model.deviceRSA, byName[sender]->deviceID);
            QCOMPARE(model.removedDeviceID, byName[removed]->deviceID);
            QCOMPARE(model.tandrelID, alice.tandrelID);
        }
    }

    // Leaving tells the other devices before the server forgets this one.
    void leavingTellsTheOthers()
    {
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        refreshLists({&alice, &bob});
        {
            InDevice in(*bob.home);
            // Bob removes himself, and the call must return true.
            QVERIFY(runTask(ApiCaller::shared().removeDeviceSelf(*AppState::userCurrentTandrel())));
        }
        InDevice in(*alice.home);
        // Alice's queue holds exactly one event, and its payload names Bob as the removed device.
        const QList<TandrelEvent> events = queuedEvents(alice);
        QCOMPARE(events.size(), 1);
        QCOMPARE(EventDeviceRemovedModel::fromJson(*events[0].payload).removedDeviceID, bob.deviceID);
    }

    // A notice goes out as one push notice and one event per device, one device after the
    // other; a device without a key fails the call but not the others' events.
    void notificationToSeveralDevices_data()
    {
        QTest::addColumn<bool>("withUnknown");
        QTest::newRow("every device known") << false;
        QTest::newRow("second device has no key") << true;
    }
    void notificationToSeveralDevices()
    {
        QFETCH(bool, withUnknown);
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        SimDevice carol = admitMember(alice, "Carol");
        const OJson extra = OJson::parse(R"({"action":"fileTransfer"})");
        // deviceNobody sits between Alice and Carol, so Carol's event must still be sent after the
        // failure.
        QStringList to{alice.deviceID, carol.deviceID};
        if (withUnknown)
            to.insert(1, "deviceNobody");
        {
            InDevice in(*bob.home);
            // Body is passed before Title; the checks below show where each one lands in the
            // model.
            QCOMPARE(runTask(ApiCaller::shared().sendNotification(to, *AppState::userCurrentTandrel(), "Body", "Title",
                                                                  extra)),
                     !withUnknown);
        }
        // The single push notice is checked only when every device is known.
        if (!withUnknown) {
            const auto notices = m_fleet->server().store().notices();
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices[0].fromDeviceID, bob.deviceID);
            JCOMPARE(notices[0].devicesID, OJson::array({alice.deviceID.toStdString(), carol.deviceID.toStdString()}));
        }
        // Alice and Carol each get one event in both rows.
        for (SimDevice* d : {&alice, &carol}) {
            InDevice in(*d->home);
            const QList<TandrelEvent> events = queuedEvents(*d);
            QCOMPARE(events.size(), 1);
            QCOMPARE(events[0].eventType(), TandrelEventType::notification);
            QVERIFY(events[0].eventID.startsWith("event" + alice.tandrelID));
            const auto model = EventNotificationModel::fromJson(*events[0].payload);
            QCOMPARE(model.title, QString("Title"));
            QCOMPARE(model.message, QString("Body"));
            JCOMPARE(*model.extraPayloadData, extra);
        }
    }

    // Which path a send takes: queued at the server, or nothing at all when only the online path
    // is allowed and cannot be reached, or when the record has no key.
    void sendEventToDeviceChoosesThePath_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<int>("queued");
        QTest::newRow("queued") << false << true << 1;
        QTest::newRow("online only, endpoint unreachable") << true << true << 0;
        QTest::newRow("record without key") << false << false << 0;
    }
    void sendEventToDeviceChoosesThePath()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(bool, withKey);
        QFETCH(int, queued);
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        refreshLists({&alice});
        {
            InDevice in(*alice.home);
            // A copy of Bob's record, so resetting its key leaves Alice's cached list untouched.
            Device receiver = *Utils::getUserDeviceById(bob.deviceID);
            if (!withKey)
                receiver.rsaPubKey.reset();
            runTask(Utils::sendEventToDevice(receiver, TandrelEventType::fileTransfer, alice.deviceID,
                                             OJson::object(), onlineOnly));
        }
        QCOMPARE(queuedIDs(bob.deviceID).size(), queued);
        if (queued) {
            InDevice in(*bob.home);
            const TandrelEvent event = queuedEvents(bob)[0];
            QVERIFY(event.eventID.startsWith("event"));
            // "event" has 5 characters and the random code 32, so the ID is 37 characters long.
            QCOMPARE(event.eventID.size(), 5 + 32);
            QCOMPARE(event.toDeviceID, bob.deviceID);
            // A plain send leaves groupID and miliUnixtime unset.
            QVERIFY(!event.groupID && !event.miliUnixtime);
        }
    }

    // A tick polls and refreshes only with a current network; the log line comes either way.
    void timerTick_data()
    {
        QTest::addColumn<bool>("withNetwork");
        QTest::newRow("current network") << true;
        QTest::newRow("no network") << false;
    }
    void timerTick()
    {
        QFETCH(bool, withNetwork);
        SimDevice alice = makeOwner();
        SimDevice bob = admitMember(alice, "Bob");
        const TandrelEvent event = makeEvent(alice.deviceID, bob.deviceID, TandrelEventType::fileTransfer, OJson::object());
        m_fleet->server().store().putEvent(bob.tandrelID,
                                   EventRow{event.eventID, alice.deviceID, bob.deviceID,
                                            text(sealedMap(event, alice.deviceID, alice.keys.privateKey,
                                                           bob.keys.publicKey),
                                                 "payload")});
        InDevice in(*bob.home);
        // Without a current network the tick must neither poll nor refresh.
        if (!withNetwork)
            AppState::setUserCurrentTandrel(std::nullopt);
        // Earlier log lines are counted first, because ticks in other tests log the same text.
        const int logLines = loggedText().count("Get events from timer");
        runTask(TandrelSystemTimer::_onTimerTick());
        QCOMPARE(loggedText().count("Get events from timer"), logLines + 1);
        QCOMPARE(m_groupRefreshes, withNetwork ? 1 : 0);
        if (withNetwork)
            QVERIFY(waitUntil([&] { return m_transferCalls == QStringList{"fileTransfer:" + event.eventID}; }));
        else
            QVERIFY(m_transferCalls.isEmpty());
    }

    // Push tokens do not exist here: only the time of the last refresh follows the flag rule.
    void devicesTokenRefreshTime_data()
    {
        QTest::addColumn<int>("lastUpdateSecsAgo");
        QTest::addColumn<bool>("validate");
        QTest::addColumn<bool>("recorded");
        // Half an hour old with validation: kept. Without validation, or two hours old: set to
        // now.
        QTest::newRow("recent, checked") << 1800 << true << false;
        QTest::newRow("recent, unchecked") << 1800 << false << true;
        QTest::newRow("old, checked") << 7200 << true << true;
    }
    void devicesTokenRefreshTime()
    {
        QFETCH(int, lastUpdateSecsAgo);
        QFETCH(bool, validate);
        QFETCH(bool, recorded);
        const QDateTime last = QDateTime::currentDateTime().addSecs(-lastUpdateSecsAgo);
        AppState::deviceMessagingTokenLastUpdate = last;
        runTask(Utils::updateAllDevicesToken(validate));
        QCOMPARE(AppState::deviceMessagingTokenLastUpdate != last, recorded);
        // Recorded times are under a minute old; an unrecorded time keeps its 1800 seconds, which
        // is under an hour.
        QVERIFY(AppState::deviceMessagingTokenLastUpdate.secsTo(QDateTime::currentDateTime()) < (recorded ? 60 : 3600));
    }

    // Last: the timer is never stopped once it runs.
    void timerTicksPeriodically()
    {
        // A short interval so that three ticks come quickly.
        TandrelSystemTimer::intervalMs = 20;
        TandrelSystemTimer::startTimer();
        // Started twice; the timer must still be active after the second start.
        TandrelSystemTimer::startTimer();
        QVERIFY(TandrelSystemTimer::isActive());
        const int before = loggedText().count("Get events from timer");
        // At least three new tick lines show that the timer repeats.
        QVERIFY(waitUntil([&] { return loggedText().count("Get events from timer") >= before + 3; }));
    }
};

// The slots run in declaration order, which keeps the ever-running timer in the last test.
QTEST_GUILESS_MAIN(TestEvents)
#include "test_events.moc"
