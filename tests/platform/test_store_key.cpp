#include "platform/store_key.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// The store key kept by a real keyring (gnome-keyring's Secret Service) on a private
// session bus that this test starts and stops itself.
class TestStoreKey : public QObject {
    Q_OBJECT
    QProcess m_bus;
    QProcess m_keyring;
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        const QString dbus = QStandardPaths::findExecutable("dbus-daemon");
        const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (dbus.isEmpty() || keyring.isEmpty())
            skipWholeTest("dbus-daemon or gnome-keyring-daemon is not installed (scripts/setup.sh installs both)");
        m_bus.start(dbus, {"--session", "--nofork", "--print-address=1"});
        QVERIFY(m_bus.waitForReadyRead(5000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("HOME", m_home.path().toUtf8()); // the keyring keeps its files under HOME
        qunsetenv("TANDREL_STORE_KEY");

        m_keyring.start(keyring, {"--foreground", "--unlock", "--components=secrets"});
        QVERIFY(m_keyring.waitForStarted());
        m_keyring.write("test-password");
        m_keyring.closeWriteChannel();
        QVERIFY(waitUntil([] {
            auto bus = QDBusConnection::sessionBus();
            return bus.isConnected() && bus.interface()->isServiceRegistered("org.freedesktop.secrets");
        }, 10000));
    }

    void cleanupTestCase()
    {
        for (QProcess* p : {&m_keyring, &m_bus}) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
        }
    }

    void keyLivesInTheKeyringAndIsStable()
    {
        TestEnv env;
        qunsetenv("TANDREL_STORE_KEY");
        auto first = QCoro::waitFor(Platform::loadOrCreateStoreKey(env.dataFolder()));
        QCOMPARE(first.source, Platform::StoreKeySource::SecretService);
        QCOMPARE(first.key.size(), 32);
        QVERIFY(!QFile::exists(Platform::storeKeyFilePath(env.dataFolder())));

        auto again = QCoro::waitFor(Platform::loadOrCreateStoreKey(env.dataFolder()));
        QCOMPARE(again.source, Platform::StoreKeySource::SecretService);
        QCOMPARE(again.key, first.key);

        // Another installation (another data folder) gets a key of its own.
        TestEnv other;
        qunsetenv("TANDREL_STORE_KEY");
        auto third = QCoro::waitFor(Platform::loadOrCreateStoreKey(other.dataFolder()));
        QVERIFY(third.key != first.key);
    }

    // Once the key lives in the keyring, a start that cannot use the keyring refuses: a new key
    // file would seal a new store and set the real one aside.
    void keyringKeyIsNeverReplacedByAKeyFile()
    {
        TestEnv env;
        qunsetenv("TANDREL_STORE_KEY");
        auto inKeyring = QCoro::waitFor(Platform::loadOrCreateStoreKey(env.dataFolder()));
        QCOMPARE(inKeyring.source, Platform::StoreKeySource::SecretService);
        qputenv("TANDREL_STORE_KEY", "file"); // as a session without the keyring
        QVERIFY_THROWS_EXCEPTION(Platform::StoreKeyUnavailable, runTask(Platform::loadOrCreateStoreKey(env.dataFolder())));
        QVERIFY(!QFile::exists(Platform::storeKeyFilePath(env.dataFolder())));
        // Back in the session, the same key.
        qunsetenv("TANDREL_STORE_KEY");
        QCOMPARE(QCoro::waitFor(Platform::loadOrCreateStoreKey(env.dataFolder())).key, inKeyring.key);
    }

    void aDamagedKeyFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("short") << QByteArray(31, 'k');
        QTest::newRow("long") << QByteArray(33, 'k');
    }
    void aDamagedKeyFileIsRefused()
    {
        QFETCH(QByteArray, content);
        TestEnv env;
        QFile f(Platform::storeKeyFilePath(env.dataFolder()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        for (const char* mode : {"file", ""}) {
            qputenv("TANDREL_STORE_KEY", mode);
            QVERIFY_THROWS_EXCEPTION(Platform::StoreKeyUnavailable,
                                     runTask(Platform::loadOrCreateStoreKey(env.dataFolder())));
        }
        QFile again(Platform::storeKeyFilePath(env.dataFolder()));
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), content);
    }

    void anEarlierKeyFileWins()
    {
        TestEnv env; // sets TANDREL_STORE_KEY=file
        auto fromFile = QCoro::waitFor(Platform::loadOrCreateStoreKey(env.dataFolder()));
        QCOMPARE(fromFile.source, Platform::StoreKeySource::KeyFile);
        qunsetenv("TANDREL_STORE_KEY");
        // The keyring answers now, but the store was sealed with the file's key.
        auto later = QCoro::waitFor(Platform::loadOrCreateStoreKey(env.dataFolder()));
        QCOMPARE(later.source, Platform::StoreKeySource::KeyFile);
        QCOMPARE(later.key, fromFile.key);
    }
};

QTEST_GUILESS_MAIN(TestStoreKey)
#include "test_store_key.moc"
