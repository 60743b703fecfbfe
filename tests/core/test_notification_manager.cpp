/*
 * Drives NotificationManager through a RecordingTarget that counts window shows and
 * transfer-centre openings. It feeds the manager toast clicks and closes, then checks what is
 * queued, what is deferred, what is stored in AppState::filesTransferMap and what is posted as
 * notificationWasTaped. The manager is one shared instance, so init and cleanup set or clear the
 * target and empty the pending queue around each test. A click or a timed-out close queues its
 * data, and executeNotificationsAction later works through the queue. A transfer request is stored
 * only when the signer passed with the toast matches the sender the request names.
 */
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/notify/notification_manager.h"
#include "core/state/app_state.h"
#include "tests/support/test_env.h"

#include <QTest>

namespace {

// shellExists stands for whether a transfer centre can be opened. openFileTransferCenter counts an
// opening only then and returns that flag; windowVisible is what the manager reads as the main
// window's state.
struct RecordingTarget : NotificationActionsTarget {
    int shown = 0;
    int opened = 0;
    bool shellExists = true;
    bool windowVisible = false;
    void showAndFocusMainWindow() override { ++shown; }
    bool isMainWindowVisible() const override { return windowVisible; }
    bool openFileTransferCenter() override
    {
        if (shellExists)
            ++opened;
        return shellExists;
    }
};

// Builds a toast's data: action "fileTransfer", with the request as a JSON text under "payload".
// The request names sender "dev-s" on network "net-1", which is the network storedTransfers reads.
OJson transferAction(const QString& transferID)
{
    OJson request = {{"files", OJson::array()},  {"tandrelID", "net-1"}, {"fromDeviceID", "dev-s"},
                     {"milliSecondsSinceEpoch", "1"}, {"transferID", transferID.toStdString()}, {"status", "pending"}};
    return {{"action", "fileTransfer"}, {"payload", request.dump()}};
}

// Lists the transfer IDs stored for "net-1" in stored order, or an empty list when that network
// has no list yet.
QStringList storedTransfers()
{
    QStringList ids;
    if (const auto* list = AppState::filesTransferMap.get("net-1"))
        for (const auto& r : *list)
            ids << r->transferID;
    return ids;
}

// moc misreads some raw strings; these stay out of the test class.
const QString kFileTransferData = R"({"action":"fileTransfer","payload":"{}"})";
const QString kOtherData = R"({"action":"x"})";
const QString kNotJson = R"({"action":"fileTransfer","payload":"{not json"})";
// This payload text parses as JSON but holds only a transferID, so it is not a whole transfer
// request.
const QString kNotARequest = "{\"action\":\"fileTransfer\",\"payload\":\"{\\\"transferID\\\":\\\"t\\\"}\"}";
// Here the payload is a JSON object rather than a text holding JSON.
const QString kNotAText = R"({"action":"fileTransfer","payload":{"transferID":"t"}})";

} // namespace

class TestNotificationManager : public QObject {
    Q_OBJECT

    RecordingTarget target;
    NotificationManager& manager = NotificationManager::instance();

private slots:
    void init()
    {
        // Reassigning resets the counters and flags, so each test starts with shellExists true and
        // the window hidden.
        target = RecordingTarget{};
        manager.setTarget(&target);
        manager.clearPendingActions();
    }
    void cleanup()
    {
        manager.setTarget(nullptr);
        manager.clearPendingActions();
    }

    void clickQueuesTheDataAndTellsTheShell_data()
    {
        QTest::addColumn<int>("reason"); // -1: a click
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("queued");
        QTest::newRow("click") << -1 << kFileTransferData << true;
        QTest::newRow("dismissed does nothing") << int(ToastCloseReason::dismissed) << kOtherData << false;
        QTest::newRow("unknown close does nothing") << int(ToastCloseReason::unknown) << kOtherData << false;
        // With no extra data, or an empty map, a click queues nothing and posts no tap.
        QTest::newRow("no extra data") << -1 << "" << false;
        QTest::newRow("empty map") << -1 << "{}" << false;
    }
    void clickQueuesTheDataAndTellsTheShell()
    {
        QFETCH(int, reason);
        QFETCH(QString, payload);
        QFETCH(bool, queued);
        QObject shell;
        int taps = 0;
        NotificationCenter::shared().subscribe(NotificationName::notificationWasTaped, &shell, [&](const std::any&) { ++taps; });
        const auto data = payload.isEmpty() ? std::nullopt : std::optional<OJson>(JsonUtil::parse(payload));
        if (reason < 0)
            manager.windowsNotificationClickHandler(data);
        else
            manager.windowsNotificationCloseHandler(ToastCloseReason(reason), data);
        QCOMPARE(manager.pendingActions().size(), queued ? 1 : 0);
        // Lets posted notifications arrive first, so an expected tap count of zero is not just a
        // tap still waiting in the queue.
        waitForEarlierNotifications();
        QCOMPARE(taps, queued ? 1 : 0);
        NotificationCenter::shared().unsubscribe(&shell);
    }

    // A toast that timed out acts as a click, but brings the window up only when the user opens
    // it next; while the window is shown it acts at once.
    void timedOutToastsWaitForTheWindow()
    {
        TestEnv env;
        env.openStore();
        QObject shell;
        int taps = 0;
        NotificationCenter::shared().subscribe(NotificationName::notificationWasTaped, &shell, [&](const std::any&) { ++taps; });
        // With the window hidden, a timed-out toast goes to deferredActions, not to the pending
        // queue. Running the actions now shows nothing and stores nothing.
        manager.windowsNotificationCloseHandler(ToastCloseReason::timedOut, transferAction("t-away"), "dev-s");
        waitForEarlierNotifications();
        QCOMPARE(manager.deferredActions().size(), 1);
        QVERIFY(manager.pendingActions().isEmpty());
        QCOMPARE(taps, 0);
        manager.executeNotificationsAction();
        QCOMPARE(target.shown, 0);
        QVERIFY(storedTransfers().isEmpty());

        // Opening the window moves the deferred action into the queue and posts the tap. Only the
        // next executeNotificationsAction stores the request and opens the centre.
        manager.mainWindowOpened();
        QTRY_COMPARE(taps, 1);
        QVERIFY(manager.deferredActions().isEmpty());
        manager.executeNotificationsAction();
        QCOMPARE(storedTransfers(), QStringList{"t-away"});
        QCOMPARE(target.opened, 1);

        target.windowVisible = true;
        // With the window visible, the same close is queued at once.
        manager.windowsNotificationCloseHandler(ToastCloseReason::timedOut, transferAction("t-here"), "dev-s");
        QCOMPARE(manager.pendingActions().size(), 1);
        QTRY_COMPARE(taps, 2);
        NotificationCenter::shared().unsubscribe(&shell);
    }

    // The request inside a toast is stored only when the device that signed the event behind
    // the toast is the one it names as sender; the centre opens either way.
    void aForgedSenderIsNotStored_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<bool>("stored");
        QTest::newRow("signed by the sender") << "dev-s" << true;
        QTest::newRow("signed by another device") << "dev-mallory" << false;
        // An empty signer also counts as a mismatch, so the request is not stored.
        QTest::newRow("no signer") << "" << false;
    }
    void aForgedSenderIsNotStored()
    {
        QFETCH(QString, signer);
        QFETCH(bool, stored);
        TestEnv env;
        env.openStore();
        manager.windowsNotificationClickHandler(transferAction("t-1"), signer);
        manager.executeNotificationsAction();
        QCOMPARE(storedTransfers(), stored ? QStringList{"t-1"} : QStringList{});
        // The window is shown and the centre opened once whichever device signed.
        QCOMPARE(target.shown, 1);
        QCOMPARE(target.opened, 1);
    }

    // Clicked before any shell existed: the requests are stored at once, and the one centre
    // opens when the shell is first shown.
    void theCentreWaitsForTheShell()
    {
        TestEnv env;
        env.openStore();
        target.shellExists = false;
        manager.windowsNotificationClickHandler(transferAction("t-1"), "dev-s");
        manager.windowsNotificationClickHandler(transferAction("t-2"), "dev-s");
        manager.executeNotificationsAction();
        QCOMPARE(target.opened, 0);
        target.shellExists = true;
        // The first shellReady opens the centre once for both waiting requests. A second call
        // opens nothing more.
        manager.shellReady();
        QCOMPARE(target.opened, 1);
        manager.shellReady();
        QCOMPARE(target.opened, 1);
    }

    void actionsRunNewestFirstAndSkipUnknownOnes()
    {
        TestEnv env;
        env.openStore();
        manager.windowsNotificationClickHandler(transferAction("t-old"), "dev-s");
        manager.windowsNotificationClickHandler(OJson{{"action", "somethingElse"}});
        manager.windowsNotificationClickHandler(OJson{{"other", 1}});
        manager.windowsNotificationClickHandler(transferAction("t-new"), "dev-s");
        // The same request clicked twice is stored only once. Each of the three fileTransfer
        // clicks still shows the window and opens the centre, hence the counts of 3. The
        // "somethingElse" click and the click without "action" are skipped.
        manager.windowsNotificationClickHandler(transferAction("t-new"), "dev-s");
        manager.executeNotificationsAction();
        QVERIFY(manager.pendingActions().isEmpty());
        // Newest first: t-new was clicked last but is stored ahead of t-old.
        QCOMPARE(storedTransfers(), (QStringList{"t-new", "t-old"}));
        QCOMPARE(target.shown, 3);
        QCOMPARE(target.opened, 3);
    }

    void withoutTheShellRequestsAreStoredAndTheWindowShown()
    {
        TestEnv env;
        env.openStore();
        target.shellExists = false;
        manager.windowsNotificationClickHandler(transferAction("t-1"), "dev-s");
        manager.windowsNotificationClickHandler(transferAction("t-2"), "dev-s");
        manager.executeNotificationsAction();
        // With no shell, both requests are still stored, newest first. The window is shown once
        // per request, and no centre is opened.
        QCOMPARE(storedTransfers(), (QStringList{"t-2", "t-1"}));
        QCOMPARE(target.shown, 2);
        QCOMPARE(target.opened, 0);
    }

    void aMissingPayloadEndsTheRunAndKeepsOlderActions()
    {
        TestEnv env;
        env.openStore();
        manager.windowsNotificationClickHandler(transferAction("t-1"), "dev-s");
        // This action has no payload and is the newest, so it is handled first. It is removed and
        // ends the run, leaving the older t-1 queued for the next run.
        manager.windowsNotificationClickHandler(OJson{{"action", "fileTransfer"}});
        manager.executeNotificationsAction();
        QCOMPARE(manager.pendingActions().size(), 1);
        QVERIFY(storedTransfers().isEmpty());
        manager.executeNotificationsAction();
        QCOMPARE(storedTransfers(), QStringList{"t-1"});
    }

    void aBadPayloadIsDroppedAndEndsTheRun_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::newRow("not JSON") << kNotJson;
        QTest::newRow("not a request") << kNotARequest;
        QTest::newRow("not a text") << kNotAText;
    }
    void aBadPayloadIsDroppedAndEndsTheRun()
    {
        QFETCH(QString, payload);
        TestEnv env;
        env.openStore();
        manager.windowsNotificationClickHandler(transferAction("t-1"), "dev-s");
        // The bad payload is the newest. It is dropped and ends the run before any window is
        // shown, and t-1 is stored by the following run.
        manager.windowsNotificationClickHandler(JsonUtil::parse(payload));
        manager.executeNotificationsAction();
        QCOMPARE(manager.pendingActions().size(), 1);
        QCOMPARE(target.shown, 0);
        manager.executeNotificationsAction();
        QCOMPARE(storedTransfers(), QStringList{"t-1"});
    }
};

QTEST_GUILESS_MAIN(TestNotificationManager)
#include "test_notification_manager.moc"
