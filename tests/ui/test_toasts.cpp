// Runs on a private session bus (CTest starts it under dbus-run-session); a fake notification
// service on its own connection stands in for the desktop's.
#include "core/common/build_settings.h"
#include "core/notify/notification_manager.h"
#include "platform/dbus_toast_service.h"
#include "tests/support/test_env.h"
#include "ui/app/startup.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

// The fake desktop notification service, exported on its own bus connection: Notify records each
// call and returns a new id, GetCapabilities answers queries, and cases emit its two signals by
// hand to play the desktop's clicks and closes.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Keeps only the Notify arguments the cases check; the replaced id, the icon and the timeout
    // are dropped.
    struct Call {
        QString appName, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    // Incremented before it is returned, so the first toast gets id 42, the next 43, and no id is
    // ever 0, which the first case relies on when it checks id > 0.
    uint nextId = 41;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        Q_UNUSED(expireTimeout);
        calls.append({appName, summary, body, actions, hints});
        return ++nextId;
    }
    QStringList GetCapabilities() { return {"actions", "body"}; }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);
};

namespace {
// The extra data handed to showToast, which must come back unchanged with clicks and closes; the
// last case also parses it as JSON and compares its re-serialised form to this text.
constexpr auto kExtra = R"({"action":"fileTransfer","payload":"{}"})";
}

class TestToasts : public QObject {
    Q_OBJECT

    FakeNotifications fake;
    // Replaced in initTestCase by a second, separately named connection, so the fake and the
    // service under test are different peers on the bus.
    QDBusConnection serviceBus{QString()};

    // Collects what the handlers report: the extra string of each click, and the reason and extra
    // string of each close.
    struct Received {
        QStringList clicks;
        QList<QPair<ToastCloseReason, QString>> closes;
    };

    static ToastService::Handlers recordInto(Received& r)
    {
        // The lambdas hold r by reference, so r must outlive every call of these handlers.
        return {[&r](const QString& extra) { r.clicks << extra; },
                [&r](ToastCloseReason reason, const QString& extra) { r.closes.append({reason, extra}); }};
    }

    // Raises a toast and waits until the service answered with its id.
    uint raise(DBusToastService& toasts, const QString& extra)
    {
        // Runs the event loop until the Notify reply arrives and returns the id the fake gave.
        return QCoro::waitFor(toasts.showToast("TANDREL", "You received a new file transfer request.", extra));
    }

private slots:
    void initTestCase()
    {
        // Without a session bus address there is no private bus to join, so every case is skipped
        // rather than failed.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            skipWholeTest("no private session bus: run through CTest (dbus-run-session)");
        // A named connection separate from the default session connection, so Notify calls really
        // cross the bus to the fake.
        serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-service");
        QVERIFY(serviceBus.isConnected());
        // Exporting the slots makes Notify and GetCapabilities callable; exporting the signals
        // means each emit on the fake is broadcast on the bus, where the service listens.
        QVERIFY(serviceBus.registerObject(DBusToastService::kPath, &fake,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        // Claims the notification service name for the fake; if another owner already holds it,
        // the setup fails here.
        QVERIFY(serviceBus.registerService(DBusToastService::kService));
    }

    void toastCarriesTitleBodyAndADefaultAction()
    {
        DBusToastService toasts;
        toasts.setup("org.example.tandrel", {});
        const uint id = raise(toasts, kExtra);
        QVERIFY(id > 0);
        // The fake records a call before replying, so once raise returns, the last entry is this
        // toast's call.
        const auto call = fake.calls.last();
        QCOMPARE(call.summary, QString("TANDREL"));
        QCOMPARE(call.body, QString("You received a new file transfer request."));
        QVERIFY(call.actions.contains("default"));
        QCOMPARE(call.hints.value("desktop-entry").toString(), QString("org.example.tandrel"));
    }

    void clickHandsBackTheExtraDataOnce()
    {
        DBusToastService toasts;
        Received got;
        toasts.setup(BuildSettings::toastAppId, recordInto(got));
        const uint id = raise(toasts, kExtra);
        // The emit goes out over the bus and reaches the service asynchronously, hence
        // QTRY_COMPARE, which polls instead of checking once.
        emit fake.ActionInvoked(id, "default");
        QTRY_COMPARE(got.clicks, QStringList{kExtra});
        // The service closes a clicked toast; that is no second event.
        emit fake.NotificationClosed(id, 2);
        // No toast was raised with this id, so the click must be ignored.
        emit fake.ActionInvoked(id + 1000, "default"); // not ours
        // Signals arrive in order: once a later toast's click is in, those two were handled.
        const uint later = raise(toasts, "{\"later\":1}");
        emit fake.ActionInvoked(later, "default");
        QTRY_COMPARE(got.clicks.size(), 2);
        QCOMPARE(got.clicks, (QStringList{kExtra, "{\"later\":1}"}));
        QVERIFY(got.closes.isEmpty());
    }

    void closeReasonsMap_data()
    {
        QTest::addColumn<uint>("dbusReason");
        QTest::addColumn<int>("reason");
        QTest::newRow("1 expired") << 1u << int(ToastCloseReason::timedOut);
        QTest::newRow("2 dismissed") << 2u << int(ToastCloseReason::dismissed);
        QTest::newRow("3 closed by call") << 3u << int(ToastCloseReason::unknown);
        QTest::newRow("4 undefined") << 4u << int(ToastCloseReason::unknown);
    }
    void closeReasonsMap()
    {
        QFETCH(uint, dbusReason);
        QFETCH(int, reason);
        DBusToastService toasts;
        Received got;
        toasts.setup(BuildSettings::toastAppId, recordInto(got));
        const uint id = raise(toasts, kExtra);
        emit fake.NotificationClosed(id, dbusReason);
        // Exactly one close event arrives, and it carries the original extra string.
        QTRY_COMPARE(got.closes.size(), 1);
        QCOMPARE(int(got.closes[0].first), reason);
        QCOMPARE(got.closes[0].second, QString(kExtra));
    }

    // The extra data comes back with the signer of the event that raised the toast. A click
    // queues it at once; a time-out waits for the window (not shown here); a dismissal drops it.
    void timedOutToastActsLikeAClickAndDismissedDoesNothing_data()
    {
        QTest::addColumn<uint>("dbusReason");
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("deferred");
        QTest::newRow("timed out") << 1u << 0 << 1;
        QTest::newRow("dismissed") << 2u << 0 << 0;
        QTest::newRow("click") << 0u << 1 << 0;
    }
    void timedOutToastActsLikeAClickAndDismissedDoesNothing()
    {
        QFETCH(uint, dbusReason);
        QFETCH(int, queued);
        QFETCH(int, deferred);
        TestEnv env;
        // The manager is a process-wide singleton, so its pending actions are cleared before the
        // case and again after it.
        auto& manager = NotificationManager::instance();
        manager.clearPendingActions();
        // Installs the application's own toast service, which the dynamic_cast then requires to be
        // the D-Bus one.
        QCoro::waitFor(App::_initWindowsNotifications());
        auto* toasts = dynamic_cast<DBusToastService*>(ToastService::instance());
        QVERIFY(toasts);
        // The packed extra carries the parsed JSON together with the signer "dev-s", which must
        // come back on every queued or deferred action.
        const uint id = raise(*toasts, ToastExtra::pack(JsonUtil::parse(kExtra), "dev-s"));
        // 0 is no close reason in the data rows; it selects the click path.
        if (dbusReason == 0)
            emit fake.ActionInvoked(id, "default");
        else
            emit fake.NotificationClosed(id, dbusReason);
        // Signals arrive in order: once a later toast's click is queued, the first was handled.
        const OJson later = OJson::parse("{\"later\":1}");
        emit fake.ActionInvoked(raise(*toasts, ToastExtra::pack(later, "dev-s")), "default");
        QTRY_VERIFY(!manager.pendingActions().isEmpty() && manager.pendingActions().last().data == later);
        // The later toast's click always adds one pending action: a time-out gives 1 pending and 1
        // deferred, a dismissal 1 and 0, and a click 2 and 0.
        QCOMPARE(manager.pendingActions().size(), queued + 1);
        QCOMPARE(manager.deferredActions().size(), deferred);
        // Every action in both lists must carry the signer, and every one except the later toast
        // must carry the original data.
        for (const auto* list : {&manager.pendingActions(), &manager.deferredActions()})
            for (const auto& action : *list) {
                if (action.data != later)
                    QCOMPARE(JsonUtil::dump(action.data), QString(kExtra));
                QCOMPARE(action.signer, QString("dev-s"));
            }
        manager.clearPendingActions();
        manager.setTarget(nullptr);
    }
};

QTEST_MAIN(TestToasts)
#include "test_toasts.moc"
