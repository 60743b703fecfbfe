/*
 * Runs a separate writer program, reads the write numbers it reports as flushed on its standard
 * output, and kills it with SIGKILL after a chosen number of reports plus a short delay. It then
 * reopens the store in the same test environment and checks that each reported write is present
 * with its exact value, and that no file matching the unreadable pattern appeared.
 */
#include "core/store/storage.h"
#include "tests/support/test_env.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

// A writer process killed with SIGKILL at any moment leaves a store that opens and holds
// every write it had been told was committed.
class TestStoreCrash : public QObject {
    Q_OBJECT
private slots:
    void killedWriterLosesNoFlushedWrite_data()
    {
        QTest::addColumn<int>("acksBeforeKill");
        QTest::addColumn<int>("extraDelayMs");
        QTest::newRow("right after the first flush") << 1 << 0;
        QTest::newRow("after a few flushes") << 5 << 0;
        QTest::newRow("mid-stream") << 40 << 3;
        QTest::newRow("later, mid-batch") << 120 << 7;
        // bounded(1, 200) gives 1 to 199, so seed 57 kills after 57 acknowledgements with a 2 ms
        // delay; the seed is in the row name so a failing run can be repeated.
        const int seed = int(QRandomGenerator::global()->bounded(1, 200));
        QTest::newRow(qPrintable(QString("random point %1").arg(seed))) << seed << seed % 11;
    }
    void killedWriterLosesNoFlushedWrite()
    {
        QFETCH(int, acksBeforeKill);
        QFETCH(int, extraDelayMs);
        TestEnv env;

        QProcess writer;
        writer.start(STORE_WRITER, QStringList{});
        QVERIFY(writer.waitForStarted());
        quint64 lastAck = 0;
        int acks = 0;
        QByteArray pending;
        // Any partial line stays in pending until its newline arrives, so "flushed 12\nflu" counts
        // write 12 and keeps "flu" for the next read; lastAck holds the number from the latest
        // report.
        auto readAcks = [&] {
            pending += writer.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(nl);
                pending.remove(0, nl + 1);
                if (line.startsWith("flushed ")) {
                    lastAck = line.mid(8).toULongLong();
                    ++acks;
                }
            }
        };
        QVERIFY(waitUntil([&] { writer.waitForReadyRead(10); readAcks(); return acks >= acksBeforeKill; }, 30000));
        QThread::msleep(extraDelayMs);
        readAcks();
        writer.kill(); // SIGKILL
        QVERIFY(writer.waitForFinished());
        readAcks(); // acknowledgements printed before the kill still count
        QVERIFY(lastAck > 0);

        env.openStore();
        // The writer may have completed writes it had not yet reported, so the store can hold more
        // than lastAck entries; only fewer is a failure.
        QVERIFY(Utils::storage()->size() >= qsizetype(lastAck));
        for (quint64 i = 1; i <= lastAck; ++i) {
            auto value = Utils::getFromSecureStore(QString("k%1").arg(i));
            QVERIFY2(value, qPrintable(QString("write %1 of %2 acknowledged writes is missing").arg(i).arg(lastAck)));
            QCOMPARE(*value, QString("value %1 ").arg(i).repeated(8));
        }
        QVERIFY(QDir(env.dataFolder()).entryList({"*.unreadable-*"}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStoreCrash)
#include "test_store_crash.moc"
