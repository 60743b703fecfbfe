/*
 * Checks the NotificationCenter as used directly and through AppNotifier. A subscriber runs only
 * on a later event-loop turn, in subscription order, and gets the posted value as a std::any. One
 * object holds one subscription per name, and unsubscribing an object removes all of its names.
 * The centre is shared across tests, so each test unsubscribes its own objects before it ends.
 */
#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "tests/support/test_env.h"

#include <QTest>

#include <memory>


class TestNotifications : public QObject {
    Q_OBJECT
private slots:
    void deliveryIsNeverSynchronousAndKeepsOrder()
    {
        auto& center = NotificationCenter::shared();
        QObject a, b;
        QStringList calls;
        center.subscribe(NotificationName::groupListWasUpdated, &a, [&](const std::any&) { calls << "a"; });
        center.subscribe(NotificationName::groupListWasUpdated, &b, [&](const std::any&) { calls << "b"; });
        AppNotifier::shared().notifyGroupListWasUpdated();
        // Nothing runs inside the notify call. QTRY_COMPARE spins the loop until both subscribers
        // have run, a before b.
        QVERIFY(calls.isEmpty());
        QTRY_COMPARE(calls, (QStringList{"a", "b"}));
        center.unsubscribe(&a);
        center.unsubscribe(&b);
    }

    void secondSubscriptionReplacesTheFirst()
    {
        auto& center = NotificationCenter::shared();
        QObject screen;
        int first = 0, second = 0;
        center.subscribe("x", &screen, [&](const std::any&) { ++first; });
        // Subscribing the same object to the same name again replaces the first handler, so only
        // second counts the post.
        center.subscribe("x", &screen, [&](const std::any&) { ++second; });
        center.post("x");
        // Lets the queued post arrive, so first staying at zero shows the first handler was
        // replaced, not that the post is still pending.
        waitForEarlierNotifications();
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
        center.unsubscribe(&screen);
    }

    void payloadReachesTheSubscriber()
    {
        auto& center = NotificationCenter::shared();
        QObject screen;
        QString got;
        center.subscribe(NotificationName::fileTransferStatusChanged, &screen,
                         [&](const std::any& o) { got = std::any_cast<QString>(o); });
        AppNotifier::shared().notifyFileTransferStatusChanged(QString("file-1"));
        QTRY_COMPARE(got, QString("file-1"));
        center.unsubscribe(&screen);
    }

    void postingToNobodyDoesNothing()
    {
        NotificationCenter::shared().post("nobodyListensNotification", 5);
        // Posting a name nobody subscribed to leaves it with no observers.
        QVERIFY(!NotificationCenter::shared().hasObservers("nobodyListensNotification"));
    }

    void unsubscribeStopsEveryName()
    {
        const QStringList names{NotificationName::groupListWasUpdated, NotificationName::currentTandrelWasChanged,
                                NotificationName::tandrelWasJoined, NotificationName::tandrelFriendyNameWasChanged,
                                NotificationName::myDeviceWasRemovedFromTandrel, NotificationName::anotherDeviceRemoved,
                                NotificationName::notificationWasTaped, NotificationName::filesTransferCountChanged,
                                NotificationName::fileTransferStatusChanged, NotificationName::userTransferStatusChanged,
                                NotificationName::receivedNewFileTransfer};
        auto& center = NotificationCenter::shared();
        QObject screen;
        QStringList got;
        // Each handler captures its own name by value, so the order of got shows which notify
        // method posted which name.
        for (const QString& n : names)
            center.subscribe(n, &screen, [&got, n](const std::any&) { got << n; });

        auto& notifier = AppNotifier::shared();
        auto postAll = [&] {
            notifier.notifyGroupListWasUpdated();
            notifier.notifyCurrentTandrelWasChanged();
            notifier.notifyTandrelWasJoined();
            notifier.notifyTandrelFriendyNameWasChanged();
            notifier.notifyMyDeviceWasRemovedFromTandrel();
            notifier.notifyAnotherDeviceRemoved();
            notifier.notifyNotificationWasTaped();
            notifier.notifyFilesTransferCountChanged();
            notifier.notifyFileTransferStatusChanged({});
            notifier.notifyUserTransferStatusChanged({});
            notifier.notifyReceivedNewFileTransfer();
        };
        postAll();
        QTRY_COMPARE(got, names); // every method posts its own name
        got.clear();
        center.unsubscribe(&screen);
        // After unsubscribe, none of the eleven names reaches the object.
        postAll();
        waitForEarlierNotifications();
        QVERIFY(got.isEmpty());
    }

    void aPostQueuedBeforeUnsubscribeStillArrivesButNotAfterDestruction()
    {
        auto& center = NotificationCenter::shared();
        int calls = 0;
        QObject screen;
        center.subscribe("y", &screen, [&](const std::any&) { ++calls; });
        // This post was queued while the object was subscribed, so it still arrives although
        // unsubscribe ran before the loop turned.
        center.post("y");
        center.unsubscribe(&screen);
        QTRY_COMPARE(calls, 1);

        auto gone = std::make_unique<QObject>();
        center.subscribe("y", gone.get(), [&](const std::any&) { ++calls; });
        center.post("y");
        // Destroying the subscriber before delivery drops the queued post and its subscription, so
        // calls stays at 1 and "y" has no observers left.
        gone.reset();
        waitForEarlierNotifications();
        QCOMPARE(calls, 1);
        QVERIFY(!center.hasObservers("y"));
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"
