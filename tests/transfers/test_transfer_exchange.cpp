// Transfer requests between two devices through sealed events on the development network,
// polled and handled by the event processor, and the names files travel and land under.

#include "core/api/api_caller.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "core/events/event_delivery.h"
#include "core/events/tandrel_event_processor.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/transfers/file_transfer_utils.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QTest>
#include <QUuid>

#include <stdexcept>

using namespace Devnet;
using namespace DevnetFixtures;

namespace {

QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

DirectFileTransferModel offeredFile(const QString& name, qint64 size)
{
    DirectFileTransferModel f;
    f.fileID = uuid();
    f.fileName = name;
    f.fileSize = size;
    f.status = FileTransferStatus::pending;
    f.progress = 0.0;
    f.path = "/tmp/" + name;
    return f;
}

} // namespace

// Drives two simulated devices of one network in a single process, with Alice sending and Bob
// receiving. Each block makes one device current with InDevice, and the counters and lists that
// initTestCase's subscriptions fill are read before and after that device polls. The counters keep
// counting across tests, so checks compare with a value read just before.
class TestTransferExchange : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    // Holds the development server and both devices; created with room for two devices.
    std::unique_ptr<DevnetFleet> m_fleet;
    SimDevice m_alice; // sends
    SimDevice m_bob;   // receives
    // Owner of every NotificationCenter subscription below; the counters and lists are changed
    // only by those callbacks.
    QObject m_observer;
    int m_newRequests = 0;
    int m_countChanges = 0;
    // Payloads of userTransferStatusChanged notices, cleared before each poll whose changes a test
    // checks.
    QList<DirectFileTransferEventModel> m_statusChanges;
    QList<FileDetail> m_fileChanges;

    // Fetches the current network's device list through the API and returns the entry with the
    // given ID, throwing if it is not listed; the result depends on which device InDevice has made
    // current.
    Device deviceOf(const QString& deviceID)
    {
        // The call fills AppState::deviceList, which the loop then reads, so each lookup sees
        // devices admitted since the last one.
        runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse));
        for (const Device& d : AppState::deviceList->devices)
            if (d.deviceID == deviceID)
                return d;
        throw std::runtime_error("device not listed");
    }

    // Polls like the periodic timer and waits until the queue is handled: each handler
    // confirms first and finishes before its confirmation can go out, so an empty queue means
    // every handler ran; then what they told the screens has arrived.
    void poll(SimDevice& d)
    {
        // One fetch of the event list, as the periodic timer would do it.
        runTask(TandrelEventProcessor::getEventList());
        // The server keeps this device's events until they are confirmed, so an empty list means
        // every fetched event was handled.
        QVERIFY(waitUntil([&] { return m_fleet->server().store().eventsFor(d.deviceID).isEmpty(); }));
        waitForEarlierNotifications();
    }

    // Waits until the sends started without waiting have queued `count` events for the
    // receiver and have read the server's answers, while the sender is still the current device.
    void awaitQueued(const SimDevice& receiver, int count)
    {
        // An exact count, not a minimum: one event too many, such as an extra notice, makes this
        // wait fail.
        QVERIFY(waitUntil([&] { return m_fleet->server().store().eventsFor(receiver.deviceID).size() == count; }));
        // Keeps the current device from changing while a send is still reading its answer, which
        // would happen as soon as the InDevice block ends.
        QVERIFY(waitUntil([] { return Utils::eventSendsUnderWay() == 0; }));
    }

    // Wraps a copy of each file in a shared pointer and gives the transfer a new ID; `device` is
    // the receiver as listed on the sender's side.
    UserDirectFileTransferModel transferTo(const Device& device, QList<DirectFileTransferModel> files)
    {
        UserDirectFileTransferModel t;
        t.device = device;
        for (const auto& f : files)
            t.files.append(std::make_shared<DirectFileTransferModel>(f));
        t.transferID = uuid();
        return t;
    }

    // The receiving screen's answer, as an event to the sender.
    void answer(const DirectFileTransferEventModel& request, TransferRequestStatus status)
    {
        // The copy keeps the request's transferID, files and fromDeviceID; only the status
        // differs.
        DirectFileTransferEventModel reply = request;
        reply.status = status;
        // Addressed to the device the request names as sender and sent as Bob, so this must run
        // while Bob is current.
        runTask(Utils::sendEventToDevice(deviceOf(request.fromDeviceID), TandrelEventType::updateUserFilesTransferStatus,
                                         m_bob.deviceID, reply.toJson()));
    }

    // Looks the record up under the current network's ID; null when that network keeps none with
    // this ID.
    std::shared_ptr<DirectFileTransferEventModel> stored(const QString& transferID)
    {
        return FileTransferUtils::getFileTransferById(*AppState::userCurrentTandrel()->tandrelID, transferID);
    }

private slots:
    // The server starts before any device exists, and the subscriptions come before any event, so
    // every notice of the tests is counted. Bob is admitted by Alice as a member, which puts both
    // in one network.
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(2);
        m_fleet->startServer();

        auto& center = NotificationCenter::shared();
        // Only counts; the two status subscriptions below copy payloads out with std::any_cast,
        // which throws if a payload has another type.
        center.subscribe(NotificationName::receivedNewFileTransfer, &m_observer, [this](const std::any&) { ++m_newRequests; });
        center.subscribe(NotificationName::filesTransferCountChanged, &m_observer, [this](const std::any&) { ++m_countChanges; });
        center.subscribe(NotificationName::userTransferStatusChanged, &m_observer, [this](const std::any& object) {
            m_statusChanges.append(std::any_cast<DirectFileTransferEventModel>(object));
        });
        center.subscribe(NotificationName::fileTransferStatusChanged, &m_observer, [this](const std::any& object) {
            m_fileChanges.append(std::any_cast<FileDetail>(object));
        });

        m_alice = m_fleet->makeOwner();
        m_bob = m_fleet->admit(m_alice, "Bob", TandrelRole::member);
    }

    // Releases in reverse order of creation: the devices, then the fleet, then the environment.
    void cleanupTestCase()
    {
        m_alice = {};
        m_bob = {};
        m_fleet.reset();
        m_env.reset();
    }

    // One transfer from offer to completion: a duplicate offer, acceptance, per-file progress, the
    // sender's view and a late withdrawal.
    void offerAcceptProgressComplete()
    {
        UserDirectFileTransferModel transfer;
        {
            InDevice in(*m_alice.home);
            transfer = transferTo(deviceOf(m_bob.deviceID),
                                  {offeredFile("report.pdf", 2048), offeredFile("photo.jpg", 10)});
            runTask(FileTransferUtils::sendFileTransferEventToAll({transfer}));
            // Each offer queues two events for Bob: the offer itself and the one sent with its
            // push notice.
            awaitQueued(m_bob, 2); // the offer and the notice's event
            // The push notice carries the offer for a tapped toast.
            const auto notices = m_fleet->server().store().notices();
            QVERIFY(!notices.isEmpty());
            // The newest notice is the one for this offer, so its extra data must carry the action
            // and the offer as a JSON string.
            const OJson extra = notices.last().extraPayloadData;
            QCOMPARE(QString::fromStdString(extra["action"].get<std::string>()), QString("fileTransfer"));
            const auto offered = DirectFileTransferEventModel::fromJson(OJson::parse(extra["payload"].get<std::string>()));
            QCOMPARE(offered.transferID, transfer.transferID);
            QCOMPARE(offered.files, transfer.fileDetails());
            // Offered twice: the receiver keeps one request.
            runTask(FileTransferUtils::sendFileTransferEventToAll({transfer}));
            awaitQueued(m_bob, 4);
        }
        DirectFileTransferEventModel request;
        {
            InDevice in(*m_bob.home);
            const int newBefore = m_newRequests;
            poll(m_bob);
            // Both offers tell the screens about a new request, 2 notices, yet the map keeps a
            // single record for the transfer ID.
            QCOMPARE(m_newRequests, newBefore + 2);
            QCOMPARE(AppState::filesTransferMap.get(*AppState::userCurrentTandrel()->tandrelID)->size(), 1);
            const auto kept = stored(transfer.transferID);
            QVERIFY(kept);
            QCOMPARE(kept->status, TransferRequestStatus::pending);
            QCOMPARE(kept->fromDeviceID, m_alice.deviceID);
            QCOMPARE(kept->files, transfer.fileDetails());
            QCOMPARE(AppState::filesTransferCount, 1);
            request = *kept;

            // Accepted, then progress on each file, then done: the map holds the very record.
            kept->status = TransferRequestStatus::accepted;
            FileTransferUtils::saveFilesTransferMap();
            QCOMPARE(AppState::filesTransferCount, 0);
            answer(request, TransferRequestStatus::accepted);
            // Each file is a copy, so request.files stays as offered; every file is reported as
            // completed with progress 1.0.
            for (FileDetail file : request.files) {
                file.status = FileTransferStatus::completed;
                file.progress = 1.0;
                runTask(Utils::sendEventToDevice(deviceOf(m_alice.deviceID), TandrelEventType::updateSingleFileTransferStatus,
                                                 m_bob.deviceID, file.toJson()));
            }
            answer(request, TransferRequestStatus::completed);
        }
        {
            InDevice in(*m_alice.home);
            m_statusChanges.clear();
            m_fileChanges.clear();
            // Alice's queue holds two transfer status answers and two per-file updates.
            poll(m_alice);
            QStringList statuses;
            for (const auto& change : m_statusChanges) {
                QCOMPARE(change.transferID, transfer.transferID);
                statuses.append(toStringValue(change.status));
            }
            // Sorted, so the test does not depend on the order in which the answers are handled.
            statuses.sort();
            QCOMPARE(statuses, QStringList({"accepted", "completed"}));
            QCOMPARE(m_fileChanges.size(), 2);
            for (const FileDetail& file : m_fileChanges) {
                QCOMPARE(file.status, FileTransferStatus::completed);
                QCOMPARE(file.progress, 1.0);
            }
            // Nothing of the exchange is kept on the sending side.
            QVERIFY(!stored(transfer.transferID));

            // Withdrawing after the receiver accepted changes nothing there.
            m_statusChanges.clear();
            // Withdraws the transfer Bob has already accepted.
            runTask(FileTransferUtils::sendCancelFileTransferEventToAll({transfer}));
            // One event only, because a withdrawal sends no push notice.
            awaitQueued(m_bob, 1); // no notice for a withdrawal
        }
        {
            InDevice in(*m_bob.home);
            poll(m_bob);
            // The accepted record keeps its status, and no status change reaches the screens.
            QCOMPARE(stored(transfer.transferID)->status, TransferRequestStatus::accepted);
            QVERIFY(m_statusChanges.isEmpty());
        }
    }

    // A declined request, a withdrawn pending one and a withdrawal of a transfer never offered,
    // followed by the badge count across network switches.
    void declineAndWithdrawal()
    {
        // `unknown` is never offered; it only receives a withdrawal.
        UserDirectFileTransferModel declined, withdrawn, unknown;
        {
            InDevice in(*m_alice.home);
            const Device bob = deviceOf(m_bob.deviceID);
            declined = transferTo(bob, {offeredFile("a.txt", 1)});
            withdrawn = transferTo(bob, {offeredFile("b.txt", 2)});
            unknown = transferTo(bob, {offeredFile("c.txt", 3)});
            runTask(FileTransferUtils::sendFileTransferEventToAll({declined, withdrawn}));
            // Two offers with a notice event each make 4 events.
            awaitQueued(m_bob, 4);
        }
        {
            InDevice in(*m_bob.home);
            poll(m_bob);
            QCOMPARE(AppState::filesTransferCount, 2);
            const auto kept = stored(declined.transferID);
            kept->status = TransferRequestStatus::declined;
            FileTransferUtils::saveFilesTransferMap();
            answer(*kept, TransferRequestStatus::declined);
        }
        {
            InDevice in(*m_alice.home);
            m_statusChanges.clear();
            poll(m_alice);
            // Only the declined transfer is answered, so exactly one status change arrives.
            QCOMPARE(m_statusChanges.size(), 1);
            QCOMPARE(m_statusChanges[0].transferID, declined.transferID);
            QCOMPARE(m_statusChanges[0].status, TransferRequestStatus::declined);
            // Two withdrawals and no notices, so 2 events.
            runTask(FileTransferUtils::sendCancelFileTransferEventToAll({withdrawn, unknown}));
            awaitQueued(m_bob, 2);
        }
        {
            InDevice in(*m_bob.home);
            m_statusChanges.clear();
            poll(m_bob);
            // The pending request turns into a missed one and stays counted; the unknown one
            // is not stored.
            QCOMPARE(stored(withdrawn.transferID)->status, TransferRequestStatus::canceled);
            QVERIFY(stored(withdrawn.transferID)->files.size() == 1);
            QVERIFY(!stored(unknown.transferID));
            QCOMPARE(m_statusChanges.size(), 1);
            QCOMPARE(m_statusChanges[0].status, TransferRequestStatus::canceled);
            // The declined request is no longer counted, the canceled one still is: 1.
            QCOMPARE(AppState::filesTransferCount, 1);

            // The badge belongs to the current network: another one shows 0, coming back 1,
            // each change told once.
            const Tandrel home = *AppState::userCurrentTandrel();
            // Same record under another ID, so no transfer requests are kept for it.
            Tandrel other = home;
            other.tandrelID = "otherNetwork";
            // Notifications arrive from the event loop.
            const auto switchTo = [](const std::optional<Tandrel>& record) {
                AppState::setUserCurrentTandrel(record);
                waitForEarlierNotifications();
            };
            const int changes = m_countChanges;
            // Leaving home takes the count from 1 to 0 and sends one change; switching to the same
            // network again sends none, and going back home raises the count to 1 with a second
            // change.
            switchTo(other);
            QCOMPARE(AppState::filesTransferCount, 0);
            switchTo(other);
            QCOMPARE(m_countChanges, changes + 1);
            switchTo(home);
            QCOMPARE(AppState::filesTransferCount, 1);
            QCOMPARE(m_countChanges, changes + 2);
            // No current network shows 0; home is restored afterwards for the tests that follow.
            AppState::setUserCurrentTandrel(std::nullopt);
            QCOMPARE(AppState::filesTransferCount, 0);
            AppState::setUserCurrentTandrel(home);
        }
    }

    void offersNamingAnotherSenderAreRefused()
    {
        // Bob signs an offer that claims to come from another device: the files would be
        // fetched from, and shown as sent by, a device that never offered them.
        DirectFileTransferEventModel forged;
        {
            InDevice in(*m_bob.home);
            forged.files = {offeredFile("invoice.pdf", 5)};
            forged.tandrelID = *AppState::userCurrentTandrel()->tandrelID;
            forged.fromDeviceID = m_alice.deviceID;
            forged.milliSecondsSinceEpoch = "1700000000000";
            forged.transferID = uuid();
            // Sent from Bob's device ID while the payload names Alice as the sender, and addressed
            // to Alice.
            runTask(Utils::sendEventToDevice(deviceOf(m_alice.deviceID), TandrelEventType::fileTransfer, m_bob.deviceID,
                                             forged.toJson()));
        }
        // Alice stays current until the end of the test.
        InDevice in(*m_alice.home);
        const int before = m_newRequests;
        // Only log text written after this offset is searched, so earlier runs' messages cannot
        // satisfy the wait.
        const qsizetype logBefore = loggedText().size();
        // Waits for the refusal to be logged rather than for an empty queue.
        runTask(TandrelEventProcessor::getEventList());
        QVERIFY(waitUntil([&] {
            return loggedText().mid(logBefore).contains("The transfer request names another sending device");
        }));
        waitForEarlierNotifications();
        // The refused offer is neither stored nor announced as a new request.
        QVERIFY(!stored(forged.transferID));
        QCOMPARE(m_newRequests, before);
    }

    // Picked name against the name it is offered under: blanks become underscores; with several
    // dots only the first part and the last extension remain; a missing or eight-character
    // extension becomes .bin, while five characters are kept; each accented letter becomes one
    // underscore; the folder is dropped.
    void offeredNames_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("offered");
        QTest::newRow("blanks") << "Quarterly report 2024.pdf" << "Quarterly_report_2024.pdf";
        QTest::newRow("several dots") << "my.report.final.pdf" << "my.pdf";
        QTest::newRow("no extension") << "notes" << "notes.bin";
        QTest::newRow("long extension") << "photo.jpeg2000" << "photo.bin";
        QTest::newRow("hidden file") << ".profile" << ".bin";
        QTest::newRow("accents") << "résumé.docx" << "r_sum_.docx";
        QTest::newRow("with its folder") << "C:\\Users\\me\\v1.2\\plan.xlsx" << "plan.xlsx";
        QTest::newRow("five-character extension") << "data.jsonl" << "data.jsonl";
    }

    void offeredNames()
    {
        QFETCH(QString, picked);
        QFETCH(QString, offered);
        QCOMPARE(FileTransferUtils::getUploadCleanedFileName(picked), offered);
    }

    void receivedNamesStayInTheirFolder_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("local");
        QTest::newRow("plain") << "report.pdf" << "report.pdf";
        QTest::newRow("parent folders") << "../../.ssh/authorized_keys" << "authorized_keys";
        QTest::newRow("Windows path") << "..\\..\\Windows\\win.ini" << "win.ini";
        QTest::newRow("only dots") << ".." << "file";
        QTest::newRow("empty") << "" << "file";
        QTest::newRow("device name") << "CON.txt" << "_CON.txt";
        QTest::newRow("device name, other case") << "lpt1" << "_lpt1";
        // The literal is split so the hex escape ends after 01 instead of taking the b in; \x01,
        // <, >, and : each become one underscore, giving a_b_c__d.txt.
        QTest::newRow("control and reserved characters") << "a\x01" "b<c>:d.txt" << "a_b_c__d.txt";
        QTest::newRow("trailing dot and blank") << "notes.txt. " << "notes.txt";
        QTest::newRow("drive stream") << "C:evil" << "C_evil";
    }

    void receivedNamesStayInTheirFolder()
    {
        QFETCH(QString, offered);
        QFETCH(QString, local);
        QCOMPARE(FileTransferUtils::getSafeLocalFileName(offered), local);
        // Too long a name is shortened, its extension kept.
        const QString longName = FileTransferUtils::getSafeLocalFileName(QString(300, u'é') + ".pdf");
        QVERIFY(longName.toUtf8().size() <= 255);
        QVERIFY(longName.endsWith(".pdf"));
    }
};

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTransferExchange)
#include "test_transfer_exchange.moc"
