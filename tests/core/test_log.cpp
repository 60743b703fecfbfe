/*
 * Checks the file logger. Entries from Utils::log and from the awaitable FileLogger::log must
 * reach one file in call order, each followed by "\n". A file already over kMaxBytes is emptied
 * before the next entry is written. A failed write must not block the writes after it. Each test
 * first builds a TestEnv and then reads the file at FileLogger::instance().filePath(). The tests
 * await FileLogger::log last and rely on that to have the earlier, unawaited entries in the file
 * before they read it.
 */
#include "core/common/error.h"
#include "core/log/file_logger.h"
#include "tests/support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTest>

class TestLog : public QObject {
    Q_OBJECT

    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Sets the file to exactly size bytes after truncating it. A failing QVERIFY here returns only
    // from this helper, so the calling test goes on but is marked failed.
    static void fill(const QString& path, qint64 size)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.resize(size));
    }

private slots:
    void entriesLandInCallOrder()
    {
        TestEnv env;
        for (int i = 0; i < 500; ++i)
            Utils::log(QString("line %1").arg(i));
        Utils::log(TandrelError("an error's own text"));
        QCoro::waitFor(FileLogger::log(QString::fromUtf8("last — ünïcode")));
        const QList<QByteArray> lines = contents(FileLogger::instance().filePath()).split('\n');
        QCOMPARE(lines.size(), 503); // 502 entries and the empty text after the final "\n"
        for (int i = 0; i < 500; ++i)
            QCOMPARE(lines[i], QString("line %1").arg(i).toUtf8());
        QCOMPARE(lines[500], QByteArray("an error's own text"));
        QCOMPARE(QString::fromUtf8(lines[501]), QString::fromUtf8("last — ünïcode"));
        QCOMPARE(lines[502], QByteArray());
    }

    // A file of exactly the limit is appended to; one byte more and the next entry empties it.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("startSize");
        QTest::addColumn<qint64>("expectedSize");
        // At exactly kMaxBytes, the six bytes of "entry\n" are appended. At one byte more, the
        // file is emptied first and holds only those six bytes.
        QTest::newRow("exactly the limit") << FileLogger::kMaxBytes << FileLogger::kMaxBytes + 6;
        QTest::newRow("one byte over") << FileLogger::kMaxBytes + 1 << qint64(6);
    }
    void sizeLimit()
    {
        QFETCH(qint64, startSize);
        QFETCH(qint64, expectedSize);
        TestEnv env;
        const QString path = FileLogger::instance().filePath();
        fill(path, startSize);
        QCoro::waitFor(FileLogger::log("entry"));
        QCOMPARE(QFileInfo(path).size(), expectedSize);
        QVERIFY(contents(path).endsWith("entry\n"));
    }

    void growingPastTheLimitEmptiesOnce()
    {
        TestEnv env;
        const QString path = FileLogger::instance().filePath();
        // Three bytes short of the limit, "abcde\n" takes the file three bytes over. The next
        // entry finds it over and empties it, so only "next" and "last" remain.
        fill(path, FileLogger::kMaxBytes - 3);
        Utils::log("abcde"); // crosses the limit: appended
        Utils::log("next");  // the file is now over: emptied first
        QCoro::waitFor(FileLogger::log("last"));
        QCOMPARE(contents(path), QByteArray("next\nlast\n"));
    }

    void aFailedWriteDoesNotStopLaterOnes()
    {
        TestEnv env;
        const QString path = FileLogger::instance().filePath();
        QDir().mkpath(path); // a folder where the file should be: writes fail
        QCoro::waitFor(FileLogger::log("lost"));
        // rmdir succeeds only on an empty folder, so the failed write left nothing inside it. The
        // path is then free for the next write to create the file.
        QVERIFY(QDir().rmdir(path));
        QCoro::waitFor(FileLogger::log("kept"));
        QCOMPARE(contents(path), QByteArray("kept\n"));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
