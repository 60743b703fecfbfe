// The tandrel program as a process: start-up failures end it with a message, one program per
// data folder, termination signals take the normal quit path, and its desktop entry.

#include "platform/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A home of its own: the program's data folder is {home}/data/Tandrel.
class Home {
public:
    QString data() const { return QDir(m_dir.path()).filePath("data"); }
    QString folder() const { return QDir(data()).filePath("Tandrel"); }
    QString file(const QString& name) const { return QDir(folder()).filePath(name); }
    QString entry() const { return QDir(data()).filePath("applications/net.tandrel.desktop.desktop"); }

    std::unique_ptr<QProcess> start(const QStringList& extraEnvironment = {}) const
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.path());
        env.insert("XDG_DATA_HOME", data());
        env.insert("XDG_CONFIG_HOME", QDir(m_dir.path()).filePath("config"));
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TANDREL_STORE_KEY", "file");
        // Nothing here may reach a desktop session's services.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        for (const QString& pair : extraEnvironment)
            env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        p->setProcessEnvironment(env);
        p->start(TANDREL_PROGRAM, {});
        return p;
    }

private:
    QTemporaryDir m_dir;
};

// Owns the programs a test starts, and ends any that a failing check left running.
struct Reaper {
    std::vector<std::unique_ptr<QProcess>> processes;
    QProcess* start(const Home& home)
    {
        processes.push_back(home.start());
        return processes.back().get();
    }
    ~Reaper()
    {
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
};

} // namespace

class TestProgramLife : public QObject {
    Q_OBJECT

private slots:
    // A store sealed under a key the program cannot reach, or a damaged key file: it says so
    // and ends with 1; no key is made and the store is not set aside.
    void unusableStoreKeyEndsTheProgram_data()
    {
        QTest::addColumn<QString>("keyringMarker");
        QTest::addColumn<QByteArray>("keyFile"); // null: none
        QTest::addColumn<QString>("said");
        QTest::newRow("keyring gone") << "store.key.keyring" << QByteArray() << "keyring (Secret Service) is unavailable";
        QTest::newRow("empty key file") << "" << QByteArray("") << "is damaged (0 bytes";
        QTest::newRow("short key file") << "" << QByteArray(16, 'k') << "is damaged (16 bytes";
    }
    void unusableStoreKeyEndsTheProgram()
    {
        QFETCH(QString, keyringMarker);
        QFETCH(QByteArray, keyFile);
        QFETCH(QString, said);
        Home home;
        Reaper reaper;
        QVERIFY(QDir().mkpath(home.folder()));
        const QByteArray store = "sealed store bytes";
        QFile db(home.file("tandrel.db"));
        QVERIFY(db.open(QIODevice::WriteOnly) && db.write(store) == store.size());
        db.close();
        if (!keyringMarker.isEmpty())
            QVERIFY(QFile(home.file(keyringMarker)).open(QIODevice::WriteOnly));
        if (!keyFile.isNull()) {
            QFile f(home.file("store.key"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(keyFile);
        }
        const QStringList before = QDir(home.folder()).entryList(QDir::Files);

        QProcess* program = reaper.start(home);
        QVERIFY2(program->waitForFinished(30000), "the program is still running");
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 1);
        const QString stderrText = QString::fromLocal8Bit(program->readAllStandardError());
        QVERIFY2(stderrText.contains(said), qPrintable(stderrText));
        QCOMPARE(readAll(home.file("tandrel.db")), store);
        if (!keyFile.isNull())
            QCOMPARE(readAll(home.file("store.key")), keyFile);
        QStringList after = QDir(home.folder()).entryList(QDir::Files);
        after.removeAll("logs.txt");
        QCOMPARE(after, before);
    }

    // Any other step that fails before the tray exists: a message and code 1, no process left.
    void failingStartupEndsTheProgram()
    {
        Home home;
        Reaper reaper;
        // The data folder cannot be made: where it would go is a file.
        QFile blocker(home.data());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess* program = reaper.start(home);
        QVERIFY2(program->waitForFinished(30000), "the program is still running");
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 1);
        QVERIFY(program->readAllStandardError().contains("Tandrel could not start"));
    }

    // A second start with the same data folder asks the first for its window and ends with 0;
    // one with another data folder runs beside it.
    void oneProgramPerDataFolder()
    {
        Home home, other;
        Reaper reaper;
        QProcess* first = reaper.start(home);
        QVERIFY2(waitFor([&] { return QFile::exists(home.entry()); }), "the first program did not come up");

        QProcess* second = reaper.start(home);
        QVERIFY2(second->waitForFinished(30000), "the second program is still running");
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(waitFor([&] { return readAll(home.file("logs.txt")).contains("Another start asked for the window"); },
                        10000));
        QCOMPARE(first->state(), QProcess::Running);

        QProcess* beside = reaper.start(other);
        QVERIFY2(waitFor([&] { return QFile::exists(other.entry()); }), "the program with its own folder did not come up");
        QCOMPARE(beside->state(), QProcess::Running);
        QCOMPARE(first->state(), QProcess::Running);
    }

    // SIGTERM and SIGINT end the program as "Exit" does: code 0, the log written to the end.
    void terminationSignalsQuitCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
    }
    void terminationSignalsQuitCleanly()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
        Home home;
        Reaper reaper;
        QProcess* program = reaper.start(home);
        QVERIFY2(waitFor([&] { return QFile::exists(home.entry()); }), "the program did not come up");
        QVERIFY(::kill(pid_t(program->processId()), signal) == 0);
        QVERIFY2(program->waitForFinished(30000), "the program is still running");
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        QVERIFY(readAll(home.file("logs.txt")).contains(("Ending on " + name).toUtf8()));
        // The data folder is free again: a new start owns it instead of handing over.
        QProcess* again = reaper.start(home);
        const QByteArray pid = QByteArray::number(again->processId());
        QVERIFY2(waitFor([&] { return readAll(home.file("tandrel.lock")).startsWith(pid + "\n"); }),
                 readAll(home.file("tandrel.lock")).constData());
        QCOMPARE(again->state(), QProcess::Running);
    }

    // A program killed outright holds nothing: the next start owns the folder instead of
    // handing over to a process that is gone.
    void killedProgramLeavesTheFolderFree()
    {
        Home home;
        Reaper reaper;
        QProcess* program = reaper.start(home);
        const QByteArray first = QByteArray::number(program->processId());
        QVERIFY2(waitFor([&] { return readAll(home.file("tandrel.lock")).startsWith(first + "\n"); }),
                 "the program took no lock");
        program->kill();
        QVERIFY(program->waitForFinished(10000));
        QProcess* again = reaper.start(home);
        const QByteArray pid = QByteArray::number(again->processId());
        QVERIFY2(waitFor([&] { return readAll(home.file("tandrel.lock")).startsWith(pid + "\n"); }),
                 readAll(home.file("tandrel.lock")).constData());
        QCOMPARE(again->state(), QProcess::Running);
    }

    // The entry ties toasts and the window to the program; one that exists is left alone.
    void desktopEntry()
    {
        Home home;
        Reaper reaper;
        QProcess* program = reaper.start(home);
        QVERIFY2(waitFor([&] { return QFile::exists(home.entry()); }), "no desktop entry");
        const QString text = QString::fromUtf8(readAll(home.entry()));
        QVERIFY2(text.startsWith("[Desktop Entry]\n"), qPrintable(text));
        QVERIFY2(text.contains("\nName=Tandrel\n"), qPrintable(text));
        QVERIFY2(text.contains("\nExec=" + QString(TANDREL_PROGRAM) + "\n"), qPrintable(text));
        const QString icon = text.section("\nIcon=", 1).section('\n', 0, 0);
        QVERIFY2(QImage(icon).width() > 0, qPrintable(icon));
    }

    // Exec holds the program's path as one argument whatever it contains.
    void desktopEntryQuotesThePath_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/tandrel/tandrel" << "/opt/tandrel/tandrel";
        QTest::newRow("blank") << "/home/a b/tandrel" << "\"/home/a b/tandrel\"";
        QTest::newRow("quote and dollar") << "/x/\"$y/t" << "\"/x/\\\\\"\\\\$y/t\"";
        QTest::newRow("percent") << "/x/100%/t" << "/x/100%%/t";
    }
    void desktopEntryQuotesThePath()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        const QString text = DesktopEntry::entryText("Tandrel", program, "/i.png");
        QVERIFY2(text.contains("\nExec=" + exec + "\n"), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestProgramLife)
#include "test_program_life.moc"
