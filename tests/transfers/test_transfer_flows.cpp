// Transfers between devices, one process per device: this process is one device, driving its
// screens' controllers; the others are whole applications (app_peer) driven through their
// screens. All against the in-process development network; each device's endpoint listens on
// a free port of this machine.

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/state/app_state.h"
#include "core/transfers/receive_session.h"
#include "tests/support/app_peer_client.h"
#include "tests/support/test_files.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "ui/screens/file_transfer/file_transfer_center_controller.h"
#include "ui/screens/file_transfer/file_transfer_receiver_controller.h"
#include "ui/screens/file_transfer/file_transfer_sender_controller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <stdexcept>

namespace {

using TestFiles::sha256;
using TestFiles::writeRandom;

QString text(const OJson& j, const char* key) { return JsonUtil::qstr(j.value(key, std::string())); }

// The statuses of a sender row's files.
QStringList fileStatuses(const OJson& row)
{
    QStringList statuses;
    for (const auto& f : row["files"])
        statuses << text(f, "status");
    return statuses;
}

} // namespace

class TestTransferFlows : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevnetFleet> m_fleet;
    SimDevice m_alice, m_bob, m_carol;
    QTemporaryDir m_files;
    std::list<QProcess> m_processes;
    std::unique_ptr<InDevice> m_in;
    std::unique_ptr<AppPeerClient> m_alicePeer; // Alice's application while Bob is this process
    QHash<QString, QString> m_endpoints;       // how this process reaches the other devices

    // A device's whole application in a process of its own.
    std::unique_ptr<AppPeerClient> startPeer(const SimDevice& d)
    {
        QProcess& p = m_processes.emplace_back();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", d.root);
        env.insert("XDG_CONFIG_HOME", d.configRoot);
        env.insert("TANDREL_STORE_KEY", "file");
        env.insert("TANDREL_DEVICE_PORT", "0");
        env.insert("TANDREL_CONNECTOR", FAKE_CONNECTOR_BINARY);
        env.insert("FAKE_CONNECTOR_RECORD", d.root + "/connector.record");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("APP_PEER_MARK_SET_UP", "1");
        p.setProcessEnvironment(env);
        const QString errors = d.root + "/peer.err";
        p.setStandardErrorFile(errors);
        p.start(APP_PEER_BINARY, {});
        auto peer = std::make_unique<AppPeerClient>(&p, errors);
        m_endpoints.insert(peer->deviceID(), peer->url());
        return peer;
    }

    QString myUrl() const
    {
        return QString("http://127.0.0.1:%1").arg(TandrelNotificationListener::instance().server->serverPort());
    }

    // This process becomes `d`, with its endpoint on a free port.
    void become(const SimDevice& d)
    {
        m_in.reset();
        m_in = std::make_unique<InDevice>(*d.home);
        auto& listener = TandrelNotificationListener::instance();
        runTask(listener.stopServers());
        runTask(listener.startServer());
        QVERIFY(listener.server);
        QVERIFY(runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse)));
    }

    QList<std::shared_ptr<DirectFileTransferEventModel>> storedRequests()
    {
        const auto* list = AppState::filesTransferMap.get(*AppState::currentTandrelID());
        return list ? *list : QList<std::shared_ptr<DirectFileTransferEventModel>>{};
    }

    // Alice offers `files` to Bob (this process); the request Bob stored.
    std::shared_ptr<DirectFileTransferEventModel> offerToBob(const QStringList& files)
    {
        QSet<QString> known;
        for (const auto& r : storedRequests())
            known.insert(r->transferID);
        m_alicePeer->ask("send " + m_bob.deviceID + " " + files.join(' '));
        std::shared_ptr<DirectFileTransferEventModel> arrived;
        // The centre sorts the stored list in place: the new request is the one not seen before.
        const auto newOne = [&] {
            for (const auto& r : storedRequests())
                if (!known.contains(r->transferID))
                    arrived = r;
            return arrived != nullptr;
        };
        if (!waitUntil(newOne, 30000))
            throw std::runtime_error("the offer never arrived");
        return arrived;
    }

    // Bob accepts through his centre; the receiver's controller, started.
    std::unique_ptr<FileTransferReceiverController> accept(const std::shared_ptr<DirectFileTransferEventModel>& request)
    {
        FileTransferCenterController centre;
        centre.reload();
        std::shared_ptr<DirectFileTransferEventModel> opened;
        connect(&centre, &FileTransferCenterController::openReceiver, this, [&](auto r) { opened = r; });
        for (int i = 0; i < centre.cards().size(); ++i)
            if (centre.cards()[i].request == request)
                centre.accept(i);
        if (opened != request)
            throw std::runtime_error("the centre did not offer the request");
        auto receiver = std::make_unique<FileTransferReceiverController>(opened);
        receiver->open();
        return receiver;
    }

    // Alice's topmost sender screen once `done` holds for it.
    OJson aliceSenderWhen(const std::function<bool(const OJson&)>& done)
    {
        const auto state = m_alicePeer->waitFor("sender", done);
        if (!state)
            throw std::runtime_error(("Alice's sender screen never got there: " + m_alicePeer->lastSeen()).toStdString());
        return *state;
    }

    void startAliceForBob()
    {
        if (m_alicePeer)
            return;
        become(m_bob);
        m_alicePeer = startPeer(m_alice);
        m_alicePeer->ask("endpoint " + m_bob.deviceID + " " + myUrl());
        TandrelNotificationListener::baseUrlOverride = [this](const Device& d) -> std::optional<QString> {
            if (m_endpoints.contains(d.deviceID))
                return m_endpoints.value(d.deviceID);
            return std::nullopt;
        };
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_fleet = std::make_unique<DevnetFleet>(3);
        m_fleet->startServer();
        m_alice = m_fleet->makeOwner();
        m_bob = m_fleet->admit(m_alice, "Bob", TandrelRole::member);
        m_carol = m_fleet->admit(m_alice, "Carol", TandrelRole::member);
        qputenv("TANDREL_DEVICE_PORT", "0");
    }

    void cleanupTestCase()
    {
        for (QProcess& p : m_processes) {
            p.write("quit\n");
            if (!p.waitForFinished(5000))
                p.kill();
        }
        TandrelNotificationListener::baseUrlOverride = nullptr;
        runTask(TandrelNotificationListener::instance().stopServers());
        qunsetenv("TANDREL_DEVICE_PORT");
        m_in.reset();
        m_alice = {};
        m_bob = {};
        m_carol = {};
        m_fleet.reset();
        m_env.reset();
    }

    // Bob receives three files, two of them of the same name; Alice's row completes and she
    // stops offering and removes her copies; saving all into a folder that holds one of the
    // names keeps every file apart.
    void receiveCompletesAndSavesWithoutOverwriting()
    {
        try {
            startAliceForBob();
            const QStringList files{writeRandom(m_files.filePath("a/report.pdf"), 300'000),
                                    writeRandom(m_files.filePath("b/report.pdf"), 1000),
                                    writeRandom(m_files.filePath("photo.jpg"), 5'000'000)};
            const auto request = offerToBob(files);
            QCOMPARE(request->files.size(), 3);
            const OJson offering = aliceSenderWhen([](const OJson& s) { return !s["stopped"].get<bool>(); });
            const QString aliceFolder = text(offering, "folder");
            QVERIFY(QDir(aliceFolder).exists());

            auto receiver = accept(request);
            {
                // Accepting the same request again shows the same receiving, not a second one.
                FileTransferReceiverController again(request);
                again.open();
                QCOMPARE(again.session(), receiver->session());
            }
            QVERIFY(waitUntil([&] { return receiver->canSaveAll(); }, 30000));
            for (const auto& f : receiver->files())
                QCOMPARE(f.status, FileTransferStatus::completed);
            QCOMPARE(request->status, TransferRequestStatus::completed);

            const OJson done = aliceSenderWhen([](const OJson& s) { return s["stopped"].get<bool>(); });
            QCOMPARE(text(done["rows"][0], "status"), QString("completed"));
            QCOMPARE(text(done["rows"][0], "mark"), QString("check"));
            QCOMPARE(fileStatuses(done["rows"][0]), (QStringList{"completed", "completed", "completed"}));
            QVERIFY(!done["stopButton"].get<bool>());
            QTRY_VERIFY(!QDir(aliceFolder).exists());

            QTemporaryDir target;
            QFile existing(target.filePath("report.pdf"));
            QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("mine") == 4);
            existing.close();
            QSignalSpy messages(receiver.get(), &FileTransferReceiverController::message);
            runTask(receiver->saveAllFiles(target.path()));
            QCOMPARE(messages.last().at(0).toString(), QString("All files saved."));
            QCOMPARE(sha256(target.filePath("report.pdf")), QCryptographicHash::hash("mine", QCryptographicHash::Sha256).toHex());
            QCOMPARE(sha256(target.filePath("report (1).pdf")), sha256(files[0]));
            QCOMPARE(sha256(target.filePath("report (2).pdf")), sha256(files[1]));
            QCOMPARE(sha256(target.filePath("photo.jpg")), sha256(files[2]));

            // Closing the screen of a finished receiving removes its downloads.
            const QString folder = receiver->session()->folder();
            QVERIFY(QDir(folder).exists());
            receiver.reset();
            QTRY_VERIFY(!QDir(folder).exists());
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // "Stop" cuts the running download at once: that file fails and leaves nothing behind, and
    // Alice is told the transfer was declined.
    void stoppingCutsTheDownloadAndTellsTheSender()
    {
        try {
            startAliceForBob();
            const QString big = writeRandom(m_files.filePath("big.bin"), 48 << 20);
            const auto request = offerToBob({big});
            auto receiver = accept(request);
            auto* session = receiver->session();
            connect(session, &FileTransferReceiveSession::changed, receiver.get(), [&] {
                const auto& f = session->files().value(0);
                if (f.model.status == FileTransferStatus::inProgress && f.model.progress < 0.5)
                    receiver->stop();
            });
            QVERIFY(waitUntil([&] { return session->phase() == FileTransferReceiveSession::Phase::ended; }, 30000));
            const auto& file = session->files()[0];
            QCOMPARE(file.model.status, FileTransferStatus::failed);
            QVERIFY(file.model.progress < 0.5);
            QCOMPARE(file.error, QString("Transfer stopped"));
            QVERIFY(!QFile::exists(file.model.path));
            QCOMPARE(request->status, TransferRequestStatus::declined);
            QVERIFY(!receiver->canSaveAll());

            const OJson done = aliceSenderWhen([](const OJson& s) { return s["stopped"].get<bool>(); });
            QCOMPARE(text(done["rows"][0], "status"), QString("declined"));
            QCOMPARE(text(done["rows"][0], "mark"), QString("crossedCircle"));
            QCOMPARE(fileStatuses(done["rows"][0]), QStringList{"declined"});
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // "Stop sharing" on the sender cuts a download that is running: it fails on the receiver
    // at once, leaving no partial file, instead of running to its end.
    void stopSharingCutsARunningDownload()
    {
        try {
            startAliceForBob();
            const auto request = offerToBob({writeRandom(m_files.filePath("cut.bin"), 96 << 20)});
            aliceSenderWhen([](const OJson& s) { return s["stopButton"].get<bool>(); });
            auto receiver = accept(request);
            auto* session = receiver->session();
            QVERIFY(waitUntil([&] { return session->files()[0].model.status == FileTransferStatus::inProgress; }, 30000));
            // Bob stops reading while Alice stops sharing: her stream is then in the middle.
            m_alicePeer->post("tap stopTransferButton");
            QThread::msleep(1000);
            m_alicePeer->post("tap confirmDialogConfirm");
            QThread::msleep(1000);
            QCOMPARE(m_alicePeer->answer(), QString("ok"));
            QCOMPARE(m_alicePeer->answer(), QString("ok"));
            QVERIFY(waitUntil([&] { return session->phase() == FileTransferReceiveSession::Phase::ended; }, 30000));
            const auto& file = session->files()[0];
            QCOMPARE(file.model.status, FileTransferStatus::failed);
            QVERIFY2(file.error.startsWith("Incomplete download") || file.error.contains("closed"), qPrintable(file.error));
            QVERIFY(!QFile::exists(file.model.path));
            QCOMPARE(request->status, TransferRequestStatus::failed);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // A file the sender no longer offers answers 404: it fails with a clear reason, the others
    // complete, and the transfer counts as failed.
    void aFileNoLongerOfferedFailsTheTransfer()
    {
        try {
            startAliceForBob();
            const auto request = offerToBob({writeRandom(m_files.filePath("kept.txt"), 2000)});
            FileDetail gone = request->files[0];
            gone.fileID = QUuid::createUuid().toString(QUuid::WithoutBraces);
            gone.fileName = "gone.txt";
            request->files.append(gone);
            auto receiver = accept(request);
            QVERIFY(waitUntil([&] { return receiver->session()->phase() == FileTransferReceiveSession::Phase::ended; }, 30000));
            const auto files = receiver->files();
            QCOMPARE(files[0].status, FileTransferStatus::completed);
            QCOMPARE(files[1].status, FileTransferStatus::failed);
            QCOMPARE(files[1].error, QString("The sender no longer offers this file."));
            QCOMPARE(request->status, TransferRequestStatus::failed);
            QVERIFY(receiver->canSaveAll()); // what did arrive can be saved

            const OJson done = aliceSenderWhen([](const OJson& s) { return s["stopped"].get<bool>(); });
            QCOMPARE(text(done["rows"][0], "status"), QString("failed"));
            QCOMPARE(text(done["rows"][0], "mark"), QString("cross"));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // The receiver screen closed in the middle: the download goes on to its end, Alice learns
    // it completed, and the session then goes away with its files.
    void closingTheReceiverKeepsDownloading()
    {
        try {
            startAliceForBob();
            const QString big = writeRandom(m_files.filePath("long.bin"), 32 << 20);
            const auto request = offerToBob({big});
            auto receiver = accept(request);
            QPointer<FileTransferReceiveSession> session = receiver->session();
            QVERIFY(waitUntil([&] { return session && session->files()[0].model.status == FileTransferStatus::inProgress; }, 30000));
            const QString folder = session->folder();
            receiver.reset();
            QVERIFY(waitUntil([&] { return request->status == TransferRequestStatus::completed; }, 30000));
            const OJson done = aliceSenderWhen([](const OJson& s) { return s["stopped"].get<bool>(); });
            QCOMPARE(text(done["rows"][0], "status"), QString("completed"));
            QTRY_VERIFY(!session);
            QTRY_VERIFY(!QDir(folder).exists());
            QVERIFY(!FileTransferReceiveSession::find(request->tandrelID, request->transferID));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // Declining from the centre reaches Alice's row; a request Alice stops sharing before Bob
    // answers turns into a missed one that Bob dismisses. The badge follows.
    void declineAndAMissedRequest()
    {
        try {
            startAliceForBob();
            const QString file = writeRandom(m_files.filePath("maybe.txt"), 100);
            const auto declined = offerToBob({file});
            const int badge = AppState::filesTransferCount;
            FileTransferCenterController centre;
            centre.reload();
            QCOMPARE(centre.cards().first().request, declined);
            centre.decline(0);
            QCOMPARE(AppState::filesTransferCount, badge - 1);
            const OJson answered = aliceSenderWhen([](const OJson& s) { return s["stopped"].get<bool>(); });
            QCOMPARE(text(answered["rows"][0], "status"), QString("declined"));
            QCOMPARE(fileStatuses(answered["rows"][0]), QStringList{"declined"});

            const auto missed = offerToBob({file});
            aliceSenderWhen([](const OJson& s) { return s["stopButton"].get<bool>(); });
            m_alicePeer->ask("tap stopTransferButton");
            const auto dialog = [&] {
                try {
                    m_alicePeer->ask("tap confirmDialogConfirm");
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            };
            QVERIFY(waitUntil(dialog, 10000));
            QVERIFY(waitUntil([&] { return missed->status == TransferRequestStatus::canceled; }, 30000));
            centre.reload();
            QCOMPARE(centre.cards().first().request, missed);
            QCOMPARE(centre.cards().first().buttons, FileTransferCenterController::Buttons::dismiss);
            QVERIFY(centre.cards().first().message.startsWith("You have missed a file transfer from "));
            const int before = AppState::filesTransferCount;
            centre.dismiss(0);
            QCOMPARE(AppState::filesTransferCount, before - 1);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // This process is Alice, sending two same-named files to a group of Bob and Carol, whose
    // applications answer through their centres: Carol declines, Bob accepts and saves.
    void oneDeclinesOneCompletes()
    {
        try {
            if (m_alicePeer) {
                m_alicePeer->ask("quit");
                m_alicePeer->process()->waitForFinished(10000);
                m_alicePeer.reset();
            }
            become(m_alice);
            TandrelNotificationListener::baseUrlOverride = [this](const Device& d) -> std::optional<QString> {
                if (m_endpoints.contains(d.deviceID))
                    return m_endpoints.value(d.deviceID);
                return std::nullopt;
            };
            auto bob = startPeer(m_bob);
            auto carol = startPeer(m_carol);
            for (AppPeerClient* peer : {bob.get(), carol.get()}) {
                peer->ask("endpoint " + m_alice.deviceID + " " + myUrl());
                peer->ask("tab 1");
            }

            // The group as the group screens keep it.
            GroupModel group;
            group.groupID = "groupTeam";
            group.groupName = "Team";
            QList<GroupModel> all;
            for (const SimDevice* d : {&m_bob, &m_carol}) {
                GroupModel user;
                user.groupID = "groupUser" + d->deviceID;
                user.groupName = d == &m_bob ? "Bob" : "Carol";
                user.userGroupCreatorDeviceID = d->deviceID;
                user.deviceList = {*Utils::getUserDeviceById(d->deviceID)};
                all.append(user);
                group.membersMap.insert(*user.groupID, UserGroupModel::fromGroupModel(user, "400", d->deviceID));
            }
            all.append(group);
            AppState::allGroups = all;
            QVERIFY(GroupUtils::saveAllGroups());

            const QStringList sources{writeRandom(m_files.filePath("team/a/notes.txt"), 70'000),
                                      writeRandom(m_files.filePath("team/b/notes.txt"), 90'000)};
            FileTransferSenderController sender(TransferTarget{group, std::nullopt, false},
                                                {{sources[0], "notes.txt", -1}, {sources[1], "notes.txt", -1}});
            sender.open();
            QVERIFY(waitUntil([&] { return !sender.isStopped(); }, 30000));
            QCOMPARE(sender.deviceCountText(), QString("2 DEVICES"));
            const auto transfers = sender.session()->transfers();
            QSet<QString> ids;
            for (const auto& t : transfers)
                for (const auto& f : t.files)
                    ids.insert(f->fileID);
            QCOMPARE(ids.size(), 4);
            const QString folder = sender.session()->folder();

            for (AppPeerClient* peer : {bob.get(), carol.get()})
                QVERIFY2(peer->waitFor("centre", [](const OJson& s) { return s.contains("cards") && s["cards"].size() == 1; }),
                         qPrintable(peer->lastSeen()));
            QCOMPARE(bob->state("centre")["badge"].get<int>(), 1);
            carol->ask("tap declineButton");
            bob->ask("tap acceptButton");
            QVERIFY2(bob->waitFor("receiver", [](const OJson& s) { return s["saveAllButton"].get<bool>(); }),
                     qPrintable(bob->lastSeen()));
            QVERIFY(waitUntil([&] { return sender.isStopped(); }, 30000));

            const auto rows = sender.rows();
            QCOMPARE(rows.size(), 2);
            for (const auto& row : rows) {
                const bool isBob = row.name.startsWith("Bob");
                QCOMPARE(row.status, isBob ? TransferRequestStatus::completed : TransferRequestStatus::declined);
                for (const auto& f : row.files)
                    QCOMPARE(f.status, isBob ? FileTransferStatus::completed : FileTransferStatus::declined);
            }
            QTRY_VERIFY(!QDir(folder).exists());
            QTRY_COMPARE(carol->state("centre")["badge"].get<int>(), 0);

            QTemporaryDir saved;
            bob->ask("folder " + saved.path());
            bob->ask("tap saveAllFilesButton");
            QVERIFY(waitUntil([&] { return QFile::exists(saved.filePath("notes (1).txt")); }, 20000));
            const QSet<QByteArray> got{sha256(saved.filePath("notes.txt")), sha256(saved.filePath("notes (1).txt"))};
            QCOMPARE(got, (QSet<QByteArray>{sha256(sources[0]), sha256(sources[1])}));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestTransferFlows)
#include "test_transfer_flows.moc"
