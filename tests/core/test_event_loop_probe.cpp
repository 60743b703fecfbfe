#include "tests/support/event_loop_probe.h"

#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

// Runs a plain event loop until `condition` holds (QTest's waits sleep between turns, which
// the probe would rightly see as stalls).
template <typename F>
bool spinUntil(F condition, int timeoutMs = 5000)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (condition())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

} // namespace

// The probe used by the benchmarks to find stalls of the UI thread.
class TestEventLoopProbe : public QObject {
    Q_OBJECT
private slots:
    void percentile_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("expected");
        QList<double> hundred;
        for (int i = 100; i >= 1; --i)
            hundred.append(i);
        QTest::newRow("none") << QList<double>{} << 0.99 << 0.0;
        QTest::newRow("one") << QList<double>{7} << 0.99 << 7.0;
        QTest::newRow("99th of 1..100, unsorted") << hundred << 0.99 << 99.0;
        QTest::newRow("median of 1..100") << hundred << 0.5 << 50.0;
        QTest::newRow("99th of ten: the largest") << QList<double>{1, 1, 1, 1, 1, 1, 1, 1, 1, 40} << 0.99 << 40.0;
    }
    void percentile()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, fraction);
        QFETCH(double, expected);
        QCOMPARE(EventLoopProbe::percentile(std::vector<double>(values.begin(), values.end()), fraction), expected);
    }

    // A blocked loop shows as a gap at least as long as the block, counted in the phase in
    // which it happened; ticks go on around it.
    void stallIsCountedInItsPhase()
    {
        EventLoopProbe probe;
        probe.start();
        probe.setPhase("idle before");
        QVERIFY(spinUntil([&] { return probe.stats("idle before").gaps >= 5; }));
        QTimer::singleShot(0, [&] {
            probe.setPhase("blocked");
            QThread::msleep(80);
            probe.setPhase("idle after");
        });
        QVERIFY(spinUntil([&] { return probe.stats("idle after").gaps >= 5; }));
        probe.stop();

        QCOMPARE(probe.phases(), (QStringList{"start", "idle before", "blocked", "idle after"}));
        const EventLoopProbe::Stats blocked = probe.stats("blocked");
        QCOMPARE(blocked.gaps, 1);
        QVERIFY2(blocked.longestMs >= 80, qPrintable(probe.report()));
        const EventLoopProbe::Stats all = probe.stats();
        QCOMPARE(all.longestMs, std::max({blocked.longestMs, probe.stats("idle before").longestMs,
                                          probe.stats("idle after").longestMs, probe.stats("start").longestMs}));
        QCOMPARE(all.gaps, probe.stats("start").gaps + probe.stats("idle before").gaps + blocked.gaps
                               + probe.stats("idle after").gaps);
        QVERIFY(probe.report().contains("blocked"));
        // Nothing is counted once stopped, while the loop goes on turning.
        const qint64 gaps = all.gaps;
        int turns = 0;
        QTimer counter;
        QObject::connect(&counter, &QTimer::timeout, [&] { ++turns; });
        counter.start(1);
        QVERIFY(spinUntil([&] { return turns >= 10; }));
        QCOMPARE(probe.stats().gaps, gaps);
    }
};

QTEST_GUILESS_MAIN(TestEventLoopProbe)
#include "test_event_loop_probe.moc"
