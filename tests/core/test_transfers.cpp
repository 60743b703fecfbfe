/*
 * Tests the direct file-transfer request model and the helpers that keep transfers in the app
 * state. JSON round trips and the rejection of malformed requests work on one fixed request text
 * through fromJson and toJson. The state tests open a store through TestEnv, add requests through
 * FileTransferUtils, then read back the per-network map in AppState, its saved record in the
 * store, and the badge count along with the notifications it posts.
 */
#include "core/crypto/base64.h"
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/store_keys.h"
#include "core/transfers/file_transfer_utils.h"
#include "tests/support/test_env.h"

#include <QTest>

namespace {

// Written exactly as toJson writes it, because the round-trip test compares the dumped text letter
// for letter: key order, the fraction in 0.0 and the time kept as a string all matter. The first
// file's size does not fit in 32 bits.
const char* kRequest = R"({"files":[{"fileID":"f-1","fileName":"report.pdf","fileSize":5368709120,"status":"pending","progress":0.0},)"
                       R"({"fileID":"f-2","fileName":"photo.jpeg","fileSize":12,"status":"inProgress","progress":0.5}],)"
                       R"("tandrelID":"net-1","fromDeviceID":"dev-s","milliSecondsSinceEpoch":"1700000000123",)"
                       R"("transferID":"t-1","status":"pending"})";

// Builds a valid one-file request; the file ID is "f-" plus the transfer ID, so requests with
// different transfer IDs never share a file ID.
DirectFileTransferEventModel request(const QString& network, const QString& transferID,
                                     TransferRequestStatus status = TransferRequestStatus::pending)
{
    DirectFileTransferEventModel m;
    m.files = {{"f-" + transferID, "a.bin", 10, FileTransferStatus::pending, 0.0}};
    m.tandrelID = network;
    m.fromDeviceID = "dev-s";
    m.milliSecondsSinceEpoch = "1700000000000";
    m.transferID = transferID;
    m.status = status;
    return m;
}

Tandrel current(const QString& id)
{
    TandrelSetupResponse r;
    r.tandrelID = id;
    return {id, "dev-me", "Name", r};
}

} // namespace

class TestTransfers : public QObject {
    Q_OBJECT
private slots:
    void requestRoundTripsLetterForLetter()
    {
        const auto model = DirectFileTransferEventModel::fromJson(JsonUtil::parse(kRequest));
        QCOMPARE(model.files.size(), 2);
        QCOMPARE(model.files[0].fileSize, qint64(5368709120));
        QCOMPARE(model.files[1].status, FileTransferStatus::inProgress);
        QCOMPARE(model.status, TransferRequestStatus::pending);
        // Same keys, same order, progress written with its fraction ("0.0", not "0").
        QCOMPARE(JsonUtil::dump(model.toJson()), QString(kRequest));
    }

    void malformedRequestsAreRejected_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("replacement");
        QTest::newRow("missing transferID") << "/transferID" << "<remove>";
        QTest::newRow("missing tandrelID") << "/tandrelID" << "<remove>";
        QTest::newRow("null fromDeviceID") << "/fromDeviceID" << "null";
        QTest::newRow("missing status") << "/status" << "<remove>";
        QTest::newRow("file without fileID") << "/files/1/fileID" << "<remove>";
        QTest::newRow("file without progress") << "/files/0/progress" << "<remove>";
        QTest::newRow("missing files") << "/files" << "<remove>";
        QTest::newRow("files not a list") << "/files" << R"("f-1")";
        // 0 is read as an integer, so this row requires the reader to accept only a floating-point
        // progress, not any number.
        QTest::newRow("integer progress") << "/files/0/progress" << "0";
        QTest::newRow("status in other case") << "/status" << R"("Pending")";
        QTest::newRow("unknown file status") << "/files/1/status" << R"("paused")";
        QTest::newRow("time as a number") << "/milliSecondsSinceEpoch" << "1700000000123";
        QTest::newRow("size as text") << "/files/0/fileSize" << R"("12")";
    }
    void malformedRequestsAreRejected()
    {
        QFETCH(QString, path);
        QFETCH(QString, replacement);
        // path is a JSON pointer; for "/files/1/fileID" the parent is "/files/1" and back() is
        // "fileID", so that key is erased from the second file. Any other replacement is parsed as
        // JSON and written at the pointer.
        OJson j = JsonUtil::parse(kRequest);
        const OJson::json_pointer pointer(path.toStdString());
        if (replacement == "<remove>")
            j.at(pointer.parent_pointer()).erase(pointer.back());
        else
            j[pointer] = JsonUtil::parse(replacement);
        QVERIFY_THROWS_EXCEPTION(TandrelError, DirectFileTransferEventModel::fromJson(j));
    }

    void statusTextsAreExact()
    {
        // Every request status must come back unchanged through toStringValue and fromString; the
        // lookup is case-sensitive and its error text is fixed.
        for (auto s : {TransferRequestStatus::pending, TransferRequestStatus::accepted, TransferRequestStatus::declined,
                       TransferRequestStatus::failed, TransferRequestStatus::completed, TransferRequestStatus::canceled})
            QCOMPARE(TransferRequestStatuses::fromString(toStringValue(s)), s);
        QCOMPARE(toStringValue(FileTransferStatus::inProgress), QString("inProgress"));
        try {
            TransferRequestStatuses::fromString("Canceled");
            QFAIL("a differently cased status was accepted");
        } catch (const TandrelError& e) {
            QCOMPARE(e.message(), QString("Invalid enum value"));
        }
    }

    void addingKeepsOneEntryPerTransferAndSavesTheMap()
    {
        TestEnv env;
        env.openStore();
        // Adding t-1 to net-1 twice returns the first entry and leaves its status pending, so a
        // duplicate is not merged in; t-1 under net-2 is a separate entry because duplicates are
        // matched per network.
        auto first = FileTransferUtils::addFileTransferToAppState(request("net-1", "t-1"));
        auto again = FileTransferUtils::addFileTransferToAppState(request("net-1", "t-1", TransferRequestStatus::canceled));
        FileTransferUtils::addFileTransferToAppState(request("net-1", "t-2"));
        FileTransferUtils::addFileTransferToAppState(request("net-2", "t-1"));

        QCOMPARE(again.get(), first.get());
        QCOMPARE(first->status, TransferRequestStatus::pending);
        QCOMPARE(AppState::filesTransferMap.keys(), (QList<QString>{"net-1", "net-2"}));
        const auto& list = *AppState::filesTransferMap.get("net-1");
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0]->transferID, QString("t-1"));
        QCOMPARE(list[1]->transferID, QString("t-2"));

        // The saved record mirrors the map: one member per network, each holding that network's
        // requests in the form toJson writes.
        const auto stored = Utils::readJsonRecord(StoreKeys::filesTransferMapKey);
        QVERIFY(stored);
        QCOMPARE((*stored)["net-1"].size(), size_t(2));
        QCOMPARE(DirectFileTransferEventModel::fromJson((*stored)["net-2"][0]), request("net-2", "t-1"));
    }

    void badgeCountsPendingAndCanceledOfTheCurrentNetwork()
    {
        TestEnv env;
        env.openStore();
        QObject observer;
        int posts = 0;
        // Counts posts of filesTransferCountChanged; observer only identifies this subscription so
        // it can be removed at the end.
        NotificationCenter::shared().subscribe(NotificationName::filesTransferCountChanged, &observer,
                                               [&](const std::any&) { ++posts; });

        // No current network: nothing counts.
        FileTransferUtils::addFileTransferToAppState(request("net-1", "t-1"));
        QCOMPARE(AppState::filesTransferCount, 0);

        // Setting net-1 current recounts at once: t-1 is pending, so the count becomes 1.
        AppState::setUserCurrentTandrel(current("net-1"));
        QCOMPARE(AppState::filesTransferCount, 1);
        FileTransferUtils::addFileTransferToAppState(request("net-1", "t-2", TransferRequestStatus::canceled));
        FileTransferUtils::addFileTransferToAppState(request("net-1", "t-3", TransferRequestStatus::accepted));
        FileTransferUtils::addFileTransferToAppState(request("net-2", "t-4"));
        // t-2 (canceled) counts; t-3 (accepted) and net-2's t-4 do not, giving 2. Two changes so
        // far, 0 to 1 and 1 to 2, each posted once.
        QCOMPARE(AppState::filesTransferCount, 2);
        // QTRY_COMPARE polls, since a post may arrive after the call that caused it has returned.
        QTRY_COMPARE(posts, 2);

        // Recounting without a change posts nothing; switching networks recounts.
        FileTransferUtils::updateBadgeCount();
        AppState::setUserCurrentTandrel(current("net-2"));
        // In net-2 only t-4 is pending, so the count drops to 1 and exactly one more post is due.
        QCOMPARE(AppState::filesTransferCount, 1);
        QTRY_COMPARE(posts, 3);
        // Lets any post still queued from updateBadgeCount arrive, so an extra post fails the
        // comparison instead of landing after it.
        waitForEarlierNotifications();
        QCOMPARE(posts, 3);
        NotificationCenter::shared().unsubscribe(&observer);
    }
};

QTEST_GUILESS_MAIN(TestTransfers)
#include "test_transfers.moc"
