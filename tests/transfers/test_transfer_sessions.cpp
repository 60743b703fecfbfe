// The sending session and the centre in one process against the in-process development
// network: who receives, the more-than-five rule, which files can be sent and how their
// copies are kept apart, progress reports, the centre's list and answers, and the helpers for
// speed, names and saving.

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/api/tandrel_notification_listener.h"
#include "core/common/timer_source.h"
#include "core/groups/group_list.h"
#include "core/groups/own_user_group.h"
#include "core/notify/app_notifier.h"
#include "core/state/app_state.h"
#include "core/store/files.h"
#include "core/transfers/file_transfer_utils.h"
#include "core/transfers/download_file.h"
#include "core/transfers/file_write_queue.h"
#include "core/transfers/send_session.h"
#include "core/transfers/transfer_files.h"
#include "core/transfers/transfer_rate.h"
#include "tests/support/devnet_fleet.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "ui/screens/file_transfer/file_transfer_center_controller.h"
#include "ui/screens/file_transfer/file_transfer_sender_controller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

using namespace DevnetFixtures;

namespace {

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A user group as the group list keeps it: the user's devices, created by the first.
GroupModel userGroup(const QString& name, const QList<Device>& devices)
{
    GroupModel g;
    g.groupID = "groupUser" + name;
    g.groupName = name;
    g.userGroupCreatorDeviceID = devices.first().deviceID;
    g.deviceList = devices;
    return g;
}

QStringList receiverIDs(const FileTransferSendSession& session)
{
    QStringList ids;
    for (const auto& t : session.transfers())
        ids << t.device.deviceID;
    return ids;
}

DirectFileTransferEventModel request(const QString& from, const QString& millis, TransferRequestStatus status)
{
    DirectFileTransferEventModel r;
    r.tandrelID = *AppState::currentTandrelID();
    r.fromDeviceID = from;
    r.milliSecondsSinceEpoch = millis;
    r.transferID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.status = status;
    return r;
}

} // namespace

class TestTransferSessions : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DevnetFleet> m_fleet;
    SimDevice m_alice; // this device
    SimDevice m_bob;
    SimDevice m_carol;
    QTemporaryDir m_files;
    std::unique_ptr<InDevice> m_in;
    Device m_aliceDevice, m_bobDevice, m_carolDevice;

    Device listed(const QString& id)
    {
        const auto d = Utils::getUserDeviceById(id);
        if (!d)
            throw std::runtime_error("not listed");
        return *d;
    }

    // Runs a session on `target` with `files` until it offers or gives up; the messages it gave.
    QStringList runSession(FileTransferSendSession& session, QList<PickedFile> files)
    {
        QStringList messages;
        connect(&session, &FileTransferSendSession::message, this, [&](const QString& m) { messages << m; });
        runTask(session.chooseFiles(std::move(files)));
        return messages;
    }

    QList<PickedFile> twoFiles()
    {
        return {{writeFile(m_files.filePath("one/a.txt"), "alpha"), "a.txt", 5},
                {writeFile(m_files.filePath("two/b.txt"), "beta"), "b.txt", 4}};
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
        m_in = std::make_unique<InDevice>(*m_alice.home);
        QVERIFY(runTask(ApiCaller::shared().getDeviceList(AppState::userCurrentTandrel()->tandrelSetupResponse)));
        m_aliceDevice = listed(m_alice.deviceID);
        m_bobDevice = listed(m_bob.deviceID);
        m_carolDevice = listed(m_carol.deviceID);

        // Alice's own user lists Bob's device as a second one of hers; Bob and Carol have user
        // groups of their own; "Friends" holds all three users.
        auto own = GroupUtils::getMyLocalUserGroupModel();
        QVERIFY(own);
        GroupModel aliceGroup = GroupModel::fromUserGroupModel(*own);
        aliceGroup.deviceList = {m_aliceDevice, m_bobDevice};
        aliceGroup.groupContent.reset(); // kept as listed here, not reopened from its sealed copy
        GroupModel bobGroup = userGroup("Bob", {m_bobDevice});
        GroupModel carolGroup = userGroup("Carol", {m_carolDevice});
        GroupModel friends;
        friends.groupID = "groupFriends";
        friends.groupName = "Friends";
        for (const GroupModel* g : {&aliceGroup, &bobGroup, &carolGroup})
            friends.membersMap.insert(*g->groupID, UserGroupModel::fromGroupModel(*g, "400", *g->userGroupCreatorDeviceID));
        AppState::allGroups = {aliceGroup, bobGroup, carolGroup, friends};
        QVERIFY(GroupUtils::saveAllGroups());
        qputenv("TANDREL_DEVICE_PORT", "0");
    }

    void cleanupTestCase()
    {
        qunsetenv("TANDREL_DEVICE_PORT");
        m_in.reset();
        m_alice = {};
        m_bob = {};
        m_carol = {};
        m_fleet.reset();
        m_env.reset();
    }

    // Who a sending reaches: never this device, a group never any device of this user, each
    // device once, with its own file and transfer IDs.
    void receiverLists_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("another device") << "bob" << QStringList{"bob"};
        QTest::newRow("this device") << "alice" << QStringList{};
        QTest::newRow("own user: the other devices") << "own" << QStringList{"bob"};
        QTest::newRow("another user") << "carolUser" << QStringList{"carol"};
        QTest::newRow("group: the others' devices") << "friends" << QStringList{"bob", "carol"};
    }
    void receiverLists()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, expected);
        const QHash<QString, QString> ids{{"alice", m_alice.deviceID}, {"bob", m_bob.deviceID}, {"carol", m_carol.deviceID}};
        TransferTarget t;
        const QList<GroupModel> groups = GroupUtils::getAllGroups();
        const auto group = [&](const QString& id) {
            for (const GroupModel& g : groups)
                if (g.groupID == id)
                    return g;
            throw std::runtime_error("no group");
        };
        if (target == "bob")
            t.deviceModel = m_bobDevice;
        else if (target == "alice")
            t.deviceModel = m_aliceDevice;
        else if (target == "own")
            t = {group(*GroupUtils::getMyLocalUserGroupModel()->groupID), std::nullopt, true};
        else if (target == "carolUser")
            t = {group("groupUserCarol"), std::nullopt, true};
        else
            t.groupModel = group("groupFriends");

        auto* session = new FileTransferSendSession(t);
        const QStringList messages = runSession(*session, twoFiles());
        QStringList wanted;
        for (const QString& name : expected)
            wanted << ids.value(name);
        QCOMPARE(receiverIDs(*session), wanted);
        if (expected.isEmpty()) {
            QCOMPARE(messages, QStringList{"No devices found for selected user/group."});
            QVERIFY(session->isStopped());
        } else {
            QCOMPARE(session->phase(), FileTransferSendSession::Phase::offering);
            QSet<QString> fileIDs, transferIDs;
            for (const auto& transfer : session->transfers()) {
                transferIDs.insert(transfer.transferID);
                for (const auto& f : transfer.files)
                    fileIDs.insert(f->fileID);
            }
            QCOMPARE(transferIDs.size(), expected.size());
            QCOMPARE(fileIDs.size(), expected.size() * 2);
            // Offered at this device's endpoint under those IDs, and no longer once stopped.
            auto& listener = TandrelNotificationListener::instance();
            for (const QString& id : fileIDs)
                QVERIFY(listener.filesForTransfer.contains(id));
            const QString folder = session->folder();
            QVERIFY(QDir(folder).exists());
            session->stopSharing();
            for (const QString& id : fileIDs)
                QVERIFY(!listener.filesForTransfer.contains(id));
            QTRY_VERIFY(!QDir(folder).exists());
        }
        session->detach();
    }

    // Two files with the same cleaned name keep their own bytes; a file picked inside the
    // temporary folder survives its copy; only regular files are taken.
    void pickedFilesAreCheckedAndCopiedApart()
    {
        const QString tmpFile = writeFile(QDir(Utils::getAppDataTmpFolder(appDataFolderPath)).filePath("kept.txt"), "mine");
        QList<PickedFile> files{{writeFile(m_files.filePath("x/report.pdf"), "first"), "report.pdf", -1},
                                {writeFile(m_files.filePath("y/report.final.pdf"), "second"), "report.final.pdf", -1},
                                {tmpFile, "kept.txt", -1},
                                {m_files.path(), "a folder", -1},
                                {"/dev/null", "null", -1}};
        auto* session = new FileTransferSendSession(TransferTarget{std::nullopt, m_bobDevice, false});
        const QStringList messages = runSession(*session, files);
        QCOMPARE(messages, QStringList{"\"a folder\" is a folder. Only files can be sent."});
        const auto& picked = session->pickedFiles();
        QCOMPARE(picked.size(), 3);
        QCOMPARE(picked[0].fileName, QString("report.pdf"));
        QCOMPARE(picked[1].fileName, QString("report.pdf"));
        QVERIFY(picked[0].isCopy && picked[1].isCopy);
        QVERIFY(picked[0].path != picked[1].path);
        QCOMPARE(contents(picked[0].path), QByteArray("first"));
        QCOMPARE(contents(picked[1].path), QByteArray("second"));
        QCOMPARE(picked[1].fileSize, 6);
        QVERIFY(picked[2].path.startsWith(session->folder()));
        const QString folder = session->folder();
        session->stopSharing();
        session->detach();
        QTRY_VERIFY(!QDir(folder).exists());
        QCOMPARE(contents(tmpFile), QByteArray("mine"));
        QFile::remove(tmpFile);

        // Nothing left to send: the first problem is told and the screen closes.
        auto* none = new FileTransferSendSession(TransferTarget{std::nullopt, m_bobDevice, false});
        QSignalSpy closed(none, &FileTransferSendSession::closeRequested);
        QCOMPARE(runSession(*none, {{"/dev/null", "null", -1}}),
                 QStringList{"\"null\" is not a regular file and cannot be sent."});
        QCOMPARE(closed.count(), 1);
        none->detach();
    }

    // More than five files: the message, then the chooser again two seconds later, for chosen
    // and dropped files alike; nothing is offered until at most five are given.
    void moreThanFiveFiles()
    {
        ScopedManualTime time;
        QList<PickedFile> six;
        for (int i = 0; i < 6; ++i)
            six.append({writeFile(m_files.filePath(QString("six/%1.txt").arg(i)), "x"), QString("%1.txt").arg(i), 1});
        FileTransferSenderController controller(TransferTarget{std::nullopt, m_bobDevice, false}, six);
        QSignalSpy chooser(&controller, &FileTransferSenderController::chooseFilesRequested);
        QSignalSpy messages(&controller, &FileTransferSenderController::message);
        controller.open(); // six dropped
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.takeFirst().at(0).toString(), QString("You can only send up to 5 files at a time."));
        time.advance(1999);
        QCOMPARE(chooser.count(), 0);
        time.advance(1);
        QCOMPARE(chooser.count(), 1);
        controller.filesChosen(six); // six chosen
        QCOMPARE(messages.count(), 1);
        time.advance(2000);
        QCOMPARE(chooser.count(), 2);
        QVERIFY(controller.rows().isEmpty());
        controller.filesChosen(six.mid(0, 5));
        QTRY_COMPARE(controller.rows().size(), 1);
        QCOMPARE(controller.rows()[0].files.size(), 5);
        QCOMPARE(controller.deviceCountText(), QString("1 DEVICE"));
        QVERIFY(!controller.isStopped());
    }

    // Reports from a receiver: a larger fraction counts, a smaller or equal one (also a late
    // "failed") is ignored; a declined transfer turns all its files declined; once nobody is
    // pending or accepted, nothing is served and the copies are gone.
    void receiverReports()
    {
        auto* session = new FileTransferSendSession(TransferTarget{std::nullopt, m_bobDevice, false});
        runSession(*session, twoFiles());
        QCOMPARE(session->transfers().size(), 1);
        const auto transfer = session->transfers()[0];
        const auto report = [&](int file, FileTransferStatus status, double progress) {
            FileDetail d = transfer.files[file]->toFileDetail();
            d.status = status;
            d.progress = progress;
            AppNotifier::shared().notifyFileTransferStatusChanged(d);
        };
        report(0, FileTransferStatus::inProgress, 0.5);
        QTRY_COMPARE(transfer.files[0]->progress, 0.5);
        report(0, FileTransferStatus::inProgress, 0.3);
        report(0, FileTransferStatus::failed, 0.5);
        // Reports arrive in order: once the other file's is in, these two were handled.
        report(1, FileTransferStatus::inProgress, 0.25);
        QTRY_COMPARE(transfer.files[1]->progress, 0.25);
        QCOMPARE(transfer.files[0]->progress, 0.5);
        QCOMPARE(transfer.files[0]->status, FileTransferStatus::inProgress);
        report(0, FileTransferStatus::completed, 1.0);
        QTRY_COMPARE(transfer.files[0]->status, FileTransferStatus::completed);

        const QString folder = session->folder();
        DirectFileTransferEventModel answer;
        answer.transferID = transfer.transferID;
        answer.status = TransferRequestStatus::declined;
        AppNotifier::shared().notifyUserTransferStatusChanged(answer);
        QTRY_VERIFY(session->isStopped());
        QCOMPARE(session->transfers()[0].status, TransferRequestStatus::declined);
        for (const auto& f : session->transfers()[0].files)
            QCOMPARE(f->status, FileTransferStatus::declined);
        QVERIFY(!TandrelNotificationListener::instance().filesForTransfer.contains(transfer.files[1]->fileID));
        QTRY_VERIFY(!QDir(folder).exists());
        session->detach();
    }

    // The centre lists pending and missed requests, newest first by the number their time
    // holds; a time that is no number shows no date; a request whose sender is not in the
    // refreshed device list is missed. Decline and Dismiss each lower the badge.
    void centreListAndAnswers()
    {
        AppState::filesTransferMap = {};
        FileTransferUtils::updateBadgeCount();
        const auto add = [](const DirectFileTransferEventModel& r) { return FileTransferUtils::addFileTransferToAppState(r); };
        add(request(m_bob.deviceID, "999999999999", TransferRequestStatus::pending));   // 2001-09-09
        add(request(m_bob.deviceID, "1700000000000", TransferRequestStatus::pending));  // 2023-11-14 22:13:20
        add(request(m_carol.deviceID, "1700000005000", TransferRequestStatus::canceled));
        add(request(m_bob.deviceID, "soon", TransferRequestStatus::pending));
        add(request(m_carol.deviceID, "1700000009000", TransferRequestStatus::accepted));
        add(request("deviceGone", "1700000001000", TransferRequestStatus::pending));
        QCOMPARE(AppState::filesTransferCount, 5);

        FileTransferCenterController centre;
        QSignalSpy changed(&centre, &FileTransferCenterController::changed);
        centre.reload();
        // The unknown sender is looked for in a fresh device list first.
        QTRY_VERIFY(changed.count() >= 2);
        QStringList dates, buttons;
        for (const auto& card : centre.cards()) {
            dates << card.date;
            buttons << (card.buttons == FileTransferCenterController::Buttons::dismiss ? "dismiss" : "answer");
        }
        QCOMPARE(dates, (QStringList{"2023-11-14 22:13:25", "2023-11-14 22:13:21", "2023-11-14 22:13:20",
                                     "2001-09-09 01:46:39", ""}));
        QCOMPARE(buttons, (QStringList{"dismiss", "dismiss", "answer", "answer", "answer"}));
        QCOMPARE(centre.cards()[1].message,
                 QString("You have missed a file transfer from Unknown Device. Please ask this user to resend it."));
        QVERIFY(centre.cards()[2].message.endsWith(" has requested to Transfer a file to you."));

        centre.decline(2);
        QCOMPARE(AppState::filesTransferCount, 4);
        centre.dismiss(0);
        QCOMPARE(AppState::filesTransferCount, 3);
        QCOMPARE(centre.cards().size(), 3);
        AppState::filesTransferMap = {};
        FileTransferUtils::updateBadgeCount();
    }

    void dateTexts_data()
    {
        QTest::addColumn<QString>("millis");
        QTest::addColumn<QString>("date");
        QTest::newRow("a time") << "1700000000000" << "2023-11-14 22:13:20";
        QTest::newRow("the epoch") << "0" << "1970-01-01 00:00:00";
        QTest::newRow("not a number") << "1700000000000x" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("too large") << "99999999999999999999999" << "";
    }
    void dateTexts()
    {
        QFETCH(QString, millis);
        QFETCH(QString, date);
        QCOMPARE(FileTransferCenterController::dateText(millis), date);
    }

    // Speed and time left from the bytes of the last seconds.
    void speedAndTimeLeft()
    {
        TransferRate rate;
        rate.add(0, 0);
        rate.add(400, 4'000'000);
        QVERIFY(!rate.bytesPerSecond()); // too short to tell
        rate.add(1000, 10'000'000);
        QCOMPARE(*rate.bytesPerSecond(), 10'000'000.0);
        QCOMPARE(*rate.secondsLeft(100'000'000), 9);
        QCOMPARE(FileTransferUtils::speedText(rate, 100'000'000), QString::fromUtf8("10.0 MB/s · 9 s left"));
        // Only the last three seconds count: after a stall the speed falls to nothing.
        rate.add(5000, 10'000'000);
        rate.add(7000, 10'000'000);
        QCOMPARE(*rate.bytesPerSecond(), 0.0);
        QVERIFY(!rate.secondsLeft(100'000'000));
        QCOMPARE(FileTransferUtils::formatTimeLeft(185), QString("3 min 5 s left"));
        QCOMPARE(FileTransferUtils::formatTimeLeft(7440), QString("2 h 4 min left"));
        QCOMPARE(FileTransferUtils::formatSpeed(512), QString("512 B/s"));
        QCOMPARE(FileTransferUtils::formatSpeed(1'400'000), QString("1.4 MB/s"));
    }

    // Saving never replaces a file: the next free " (n)" name is taken.
    void savingNeverOverwrites()
    {
        QTemporaryDir target;
        const QString source = writeFile(m_files.filePath("saved/source.pdf"), "new");
        writeFile(target.filePath("report.pdf"), "old");
        writeFile(target.filePath("report (1).pdf"), "older");
        const QString first = runTask(FileTransferUtils::saveCopyWithoutOverwriting(source, target.path(), "report.pdf"));
        QCOMPARE(QFileInfo(first).fileName(), QString("report (2).pdf"));
        QCOMPARE(contents(target.filePath("report.pdf")), QByteArray("old"));
        QCOMPARE(contents(first), QByteArray("new"));
        const QString plain = runTask(FileTransferUtils::saveCopyWithoutOverwriting(source, target.path(), "notes"));
        QCOMPARE(QFileInfo(plain).fileName(), QString("notes"));
        QCOMPARE(FileTransferUtils::numberedName("notes", 1), QString("notes (1)"));
        QCOMPARE(FileTransferUtils::numberedName(".profile", 3), QString(".profile (3)"));
        // No hidden part file is left behind.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }

    // What earlier runs left is cleared once; sessions starting while that runs keep their
    // folders (eight offers accepted at once lost one to it).
    void sessionFoldersStartedTogether()
    {
        const QString base = QDir(Utils::getAppDataTmpFolder(appDataFolderPath)).filePath("together");
        for (int i = 0; i < 200; ++i)
            writeFile(QDir(base).filePath(QString("left%1/part.bin").arg(i)), "old");
        std::vector<QCoro::Task<QString>> starting;
        for (int i = 0; i < 8; ++i)
            starting.push_back(FileTransferUtils::newSessionFolder("together"));
        QStringList folders;
        for (auto& task : starting)
            folders << runTask(std::move(task));
        for (const QString& folder : folders)
            QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder + " was removed"));
        QCOMPARE(QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 8);
    }

    // A download's bytes reach its file whole and in order through the writer thread, also past
    // the most it queues; a full disk fails with the file's name; writers end with their
    // queues; a cancelled queue leaves exactly what it reports as written.
    void backgroundWrites()
    {
        QByteArray bytes(FileTransferUtils::FileWriteQueue::kMostQueued * 3 + 12345, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131) >> 7);
        const QString path = m_files.filePath("queued.bin");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            FileTransferUtils::FileWriteQueue writer(&file);
            for (qsizetype at = 0; at < bytes.size(); at += 256 * 1024)
                writer.write(bytes.constData() + at, std::min<qsizetype>(256 * 1024, bytes.size() - at));
            runTask(writer.flush());
            QCOMPARE(writer.written(), bytes.size());
        }
        QCOMPARE(contents(path), bytes);

        QFile full("/dev/full");
        if (full.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            FileTransferUtils::FileWriteQueue writer(&full);
            QString failure;
            try {
                writer.write(bytes.constData(), 4096);
                runTask(writer.flush());
            } catch (const TandrelError& e) {
                failure = e.message();
            }
            QVERIFY2(failure.startsWith("/dev/full: "), qPrintable(failure));
        }

        // Queues come and go, more of them than there are writer threads: each queue's writer
        // ends with it, and the next queue still gets one.
        for (int round = 0; round < 80; ++round) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
            FileTransferUtils::FileWriteQueue writer(&file);
            const qint64 size = FileTransferUtils::FileWriteQueue::kBlock + round;
            writer.write(bytes.constData(), size);
            bool flushed = false;
            auto flushing = [](FileTransferUtils::FileWriteQueue& w, bool& done) -> QCoro::Task<> {
                co_await w.flush();
                done = true;
            }(writer, flushed);
            QTRY_VERIFY_WITH_TIMEOUT(flushed, 10000);
            QCOMPARE(writer.written(), size);
        }

        QFile cut(path);
        QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
        FileTransferUtils::FileWriteQueue writer(&cut);
        for (int i = 0; i < 64; ++i)
            writer.write(bytes.constData(), 256 * 1024);
        writer.cancel();
        cut.close();
        QCOMPARE(QFileInfo(path).size(), writer.written());
        QCOMPARE(writer.written() % (256 * 1024), 0);
    }

    // A disk slower than the network holds the download, not the event loop: with nothing
    // taking the bytes off the writer (a pipe nobody reads), the download stops fetching at
    // its bound and the loop keeps turning; once the pipe is read the rest follows, whole and
    // in order.
    void slowDiskPausesTheDownload()
    {
        QByteArray body(3 * FileTransferUtils::FileWriteQueue::kMostQueued + 777, Qt::Uninitialized);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char((i * 7919) >> 9);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* peer = server.nextPendingConnection();
            peer->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
            peer->write(body);
        });

        const QString path = m_files.filePath("slow-disk");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const int pipe = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(pipe >= 0);
        const auto closePipe = qScopeGuard([pipe] { ::close(pipe); });

        FileTransferUtils::DownloadControl control;
        double progress = 0;
        bool done = false;
        QString failure;
        // The closure outlives the coroutine: its frame reads the captures through it.
        const auto run = [&]() -> QCoro::Task<> {
            try {
                co_await FileTransferUtils::getDownloadFile(
                    OJson::object(), [&](double f) { progress = f; }, path,
                    QString("http://127.0.0.1:%1/get-file").arg(server.serverPort()), &control);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            done = true;
        };
        auto download = run();

        // The writer is stuck on the full pipe: the download fetches up to its bound, then
        // stops, while timers still fire.
        QTRY_VERIFY_WITH_TIMEOUT(control.bytesFetched() >= FileTransferUtils::FileWriteQueue::kMostQueued, 20000);
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
        tick.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 100, 20000);
        const qint64 held = control.bytesFetched();
        QVERIFY2(held <= FileTransferUtils::FileWriteQueue::kMostQueued + 3 * FileTransferUtils::FileWriteQueue::kBlock,
                 qPrintable(QString::number(held)));
        const int before = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 100, 20000);
        QCOMPARE(control.bytesFetched(), held);
        QVERIFY(!done);

        QByteArray got;
        QSocketNotifier readable(pipe, QSocketNotifier::Read);
        connect(&readable, &QSocketNotifier::activated, this, [&] {
            char chunk[65536];
            for (ssize_t n; (n = ::read(pipe, chunk, sizeof chunk)) > 0;)
                got.append(chunk, n);
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(progress, 1.0);
        QCOMPARE(got.size(), body.size());
        QVERIFY(got == body);
    }
};

QTEST_GUILESS_MAIN(TestTransferSessions)
#include "test_transfer_sessions.moc"
