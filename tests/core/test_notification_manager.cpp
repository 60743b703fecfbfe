#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/notify/notification_manager.h"
#include "core/state/app_state.h"
#include "tests/support/test_env.h"

#include <QTest>

namespace {

struct RecordingTarget : NotificationActionsTarget {
    int shown = 0;
    int opened = 0;
    bool shellExists = true;
    void showAndFocusMainWindow() override { ++shown; }
    bool openFileTransferCenter() override
    {
        if (shellExists)
            ++opened;
        return shellExists;
    }
};

OJson transferAction(const QString& transferID)
{
    OJson request = {{"files", OJson::array()},  {"tandrelID", "net-1"}, {"fromDeviceID", "dev-s"},
                     {"milliSecondsSinceEpoch", "1"}, {"transferID", transferID.toStdString()}, {"status", "pending"}};
    return {{"action", "fileTransfer"}, {"payload", request.dump()}};
}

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
const QString kNotARequest = "{\"action\":\"fileTransfer\",\"payload\":\"{\\\"transferID\\\":\\\"t\\\"}\"}";
const QString kNotAText = R"({"action":"fileTransfer","payload":{"transferID":"t"}})";

} // namespace

class TestNotificationManager : public QObject {
    Q_OBJECT

    RecordingTarget target;
    NotificationManager& manager = NotificationManager::instance();

private slots:
    void init()
    {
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
        QTest::newRow("timed out acts as a click") << int(ToastCloseReason::timedOut) << kOtherData << true;
        QTest::newRow("dismissed does nothing") << int(ToastCloseReason::dismissed) << kOtherData << false;
        QTest::newRow("unknown close does nothing") << int(ToastCloseReason::unknown) << kOtherData << false;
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
        waitForEarlierNotifications();
        QCOMPARE(taps, queued ? 1 : 0);
        NotificationCenter::shared().unsubscribe(&shell);
    }

    void actionsRunNewestFirstAndSkipUnknownOnes()
    {
        TestEnv env;
        env.openStore();
        manager.windowsNotificationClickHandler(transferAction("t-old"));
        manager.windowsNotificationClickHandler(OJson{{"action", "somethingElse"}});
        manager.windowsNotificationClickHandler(OJson{{"other", 1}});
        manager.windowsNotificationClickHandler(transferAction("t-new"));
        manager.windowsNotificationClickHandler(transferAction("t-new"));
        manager.executeNotificationsAction();
        QVERIFY(manager.pendingActions().isEmpty());
        QCOMPARE(storedTransfers(), (QStringList{"t-new", "t-old"}));
        QCOMPARE(target.shown, 3);
        QCOMPARE(target.opened, 3);
    }

    void withoutTheShellRequestsAreStoredAndTheWindowShown()
    {
        TestEnv env;
        env.openStore();
        target.shellExists = false;
        manager.windowsNotificationClickHandler(transferAction("t-1"));
        manager.windowsNotificationClickHandler(transferAction("t-2"));
        manager.executeNotificationsAction();
        QCOMPARE(storedTransfers(), (QStringList{"t-2", "t-1"}));
        QCOMPARE(target.shown, 2);
        QCOMPARE(target.opened, 0);
    }

    void aMissingPayloadEndsTheRunAndKeepsOlderActions()
    {
        TestEnv env;
        env.openStore();
        manager.windowsNotificationClickHandler(transferAction("t-1"));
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
        manager.windowsNotificationClickHandler(transferAction("t-1"));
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
