// What start-up holds back until the first frame: nothing waits unless the gate is held; once
// released, the waiters run from the event loop in the order they came, one per turn, and work
// whose context is gone is dropped.

#include "core/common/first_frame.h"

#include <QTest>
#include <qcorotask.h>

class TestFirstFrame : public QObject {
    Q_OBJECT

private slots:
    void runsAtOnceWhenNotHeld()
    {
        QVERIFY(!FirstFrame::isPending());
        QObject context;
        bool ran = false;
        FirstFrame::then(&context, [&] { ran = true; });
        QVERIFY(ran);
        bool resumed = false;
        [](bool& resumed) -> QCoro::Task<> {
            co_await FirstFrame::shown();
            resumed = true;
        }(resumed);
        QVERIFY(resumed);
    }

    void releasedWaitersRunInOrder()
    {
        FirstFrame::hold();
        QStringList order;
        QObject context;
        auto* gone = new QObject;
        FirstFrame::then(&context, [&] {
            order << "first";
            // What the first waiter posts (a repaint, a click) does not wait for the others.
            QMetaObject::invokeMethod(
                &context, [&] { order << "between"; }, Qt::QueuedConnection);
        });
        [](QStringList& order) -> QCoro::Task<> {
            co_await FirstFrame::shown();
            order << "coroutine";
        }(order);
        FirstFrame::then(gone, [&] { order << "gone"; });
        FirstFrame::then(&context, [&] { order << "last"; });
        delete gone;

        FirstFrame::release();
        QVERIFY(order.isEmpty());
        QVERIFY(!FirstFrame::isPending());
        QTRY_COMPARE(order, (QStringList{"first", "between", "coroutine", "last"}));

        // Released twice: nothing runs again, and a waiter of a later hold runs once.
        FirstFrame::release();
        FirstFrame::hold();
        FirstFrame::then(&context, [&] { order << "again"; });
        FirstFrame::release();
        QTRY_COMPARE(order, (QStringList{"first", "between", "coroutine", "last", "again"}));
        QCoreApplication::processEvents();
        QCOMPARE(order.size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestFirstFrame)
#include "test_first_frame.moc"
