#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/store/base58.h"
#include "core/store/files.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "core/store/value_seal.h"
#include "platform/store_key.h"
#include "tests/support/test_env.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList setAsideFiles(const TestEnv& env)
{
    return QDir(env.dataFolder()).entryList({"tandrel.db.unreadable-*"}, QDir::Files);
}

void execSql(const QString& dbPath, const char* sql)
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(dbPath).constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000); // the store's writer may be in a transaction
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

const QStringList kAllLogicalKeys = {
    StoreKeys::tandrelData, StoreKeys::userTandrelMapKey, StoreKeys::userTandrelKey("net1"),
    StoreKeys::userCertKey("net1"), StoreKeys::rsaPvtKey, StoreKeys::rsaPubKey, StoreKeys::wgPvtKey,
    StoreKeys::wgPubKey, StoreKeys::aesUserPassword, StoreKeys::aesCertsForDevicePasswordKey,
    StoreKeys::userFullNameKey, StoreKeys::deviceNamesKey, StoreKeys::allChatsKey2,
    StoreKeys::myUserGroupModelKeyMap("net1"), StoreKeys::filesTransferMapKey,
};

} // namespace

class TestStore : public QObject {
    Q_OBJECT
private slots:
    // Vectors from the IETF draft "The Base58 Encoding Scheme" (draft-msporny-base58-03), plus the
    // store's own example "abc" and the zero-byte rules.
    void base58_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("abc") << QByteArray("abc") << "ZiCa";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("one zero byte") << QByteArray(1, '\0') << "1";
        QTest::newRow("three zero bytes") << QByteArray(3, '\0') << "111";
        QTest::newRow("leading zeros") << QByteArray::fromHex("0000287fb4cd") << "11233QC4";
        QTest::newRow("Hello World!") << QByteArray("Hello World!") << "2NEpo7TZRRrLZSi2U";
        QTest::newRow("quick brown fox") << QByteArray("The quick brown fox jumps over the lazy dog.")
                                         << "USm3fpXnKG5EUBx2ndxBDMPVciP5hGey2Jh4NDv6gmeo1LkMeiKrLJUUBk6Z";
    }
    void base58()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QCOMPARE(Utils::base58Encode(input), expected);
    }

    void everyKeyIsStoredUnderItsBase58Form()
    {
        TestEnv env;
        env.openStore();
        for (const QString& key : kAllLogicalKeys) {
            Utils::saveToSecureStore(key, "value of " + key);
            QCOMPARE(Utils::getFromSecureStore(key), std::optional<QString>("value of " + key));
            QCOMPARE(Utils::storage()->value(Utils::base58EncodeString(key)), std::optional<QString>("value of " + key));
            QVERIFY2(!Utils::storage()->value(key), qPrintable(key));
        }
        QCOMPARE(Utils::storage()->size(), kAllLogicalKeys.size());
        Utils::deleteFromSecureStore(StoreKeys::rsaPvtKey);
        Utils::deleteFromSecureStore("never-written"); // absent keys are not an error
        QVERIFY(!Utils::getFromSecureStore(StoreKeys::rsaPvtKey));
    }

    void writesSurviveARestartAndNothingIsInTheClear()
    {
        TestEnv env;
        env.openStore();
        const QString secret = "-----BEGIN PRIVATE KEY-----\nsecret-material-5f3a9c\n";
        Utils::saveToSecureStore(StoreKeys::rsaPvtKey, secret);
        Utils::saveToSecureStore(StoreKeys::userFullNameKey, "Ada Lovelace");
        Utils::saveToSecureStore(StoreKeys::wgPubKey, "first");
        Utils::saveToSecureStore(StoreKeys::wgPubKey, "second"); // the later write wins
        Utils::saveToSecureStore(StoreKeys::wgPvtKey, "gone");
        Utils::deleteFromSecureStore(StoreKeys::wgPvtKey);
        const QString dbPath = Utils::storage()->filePath();
        env.closeStore();

        QByteArray onDisk = readAll(dbPath) + readAll(dbPath + "-wal");
        QVERIFY(!onDisk.isEmpty());
        for (const QByteArray& plain : {QByteArray("secret-material-5f3a9c"), QByteArray("Ada Lovelace"),
                                        QByteArray("rsaPvtKey"), QByteArray("userFullNameKey")})
            QVERIFY2(!onDisk.contains(plain), plain.constData());

        env.openStore();
        QCOMPARE(Utils::getFromSecureStore(StoreKeys::rsaPvtKey), std::optional(secret));
        QCOMPARE(Utils::getFromSecureStore(StoreKeys::userFullNameKey), std::optional<QString>("Ada Lovelace"));
        QCOMPARE(Utils::getFromSecureStore(StoreKeys::wgPubKey), std::optional<QString>("second"));
        QVERIFY(!Utils::getFromSecureStore(StoreKeys::wgPvtKey));
        QVERIFY(setAsideFiles(env).isEmpty());
    }

    void keyFileIsPrivateToTheUser()
    {
        TestEnv env;
        env.openStore();
        QFile keyFile(Platform::storeKeyFilePath(env.dataFolder()));
        QVERIFY(keyFile.exists());
        QCOMPARE(keyFile.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
    }

    // A file that cannot be read is set aside (never deleted) and the application starts fresh.
    void unreadableStoreStartsFresh_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("logged");
        QTest::newRow("garbage file") << "garbage" << "is corrupt";
        QTest::newRow("sealed under another key") << "other key" << "was sealed under another key";
        QTest::newRow("value moved to another key") << "moved value" << "is corrupt";
    }
    void unreadableStoreStartsFresh()
    {
        QFETCH(QString, damage);
        QFETCH(QString, logged);
        TestEnv env;
        env.openStore();
        Utils::saveToSecureStore(StoreKeys::userFullNameKey, "Ada");
        Utils::saveToSecureStore(StoreKeys::aesUserPassword, "pw");
        const QString dbPath = Utils::storage()->filePath();
        env.closeStore();
        execSql(dbPath, "PRAGMA wal_checkpoint(TRUNCATE);");

        if (damage == "garbage") {
            QFile f(dbPath);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(8192, 'x'));
        } else if (damage == "other key") {
            QVERIFY(QFile::remove(Platform::storeKeyFilePath(env.dataFolder())));
        } else {
            const QString from = Utils::base58EncodeString(StoreKeys::aesUserPassword);
            const QString to = Utils::base58EncodeString(StoreKeys::rsaPvtKey);
            execSql(dbPath, qPrintable(QString("UPDATE box SET k = '%1' WHERE k = '%2';").arg(to, from)));
        }
        const QByteArray damaged = readAll(dbPath);

        env.openStore();
        QCOMPARE(Utils::storage()->size(), 0);
        QVERIFY(!Utils::getFromSecureStore(StoreKeys::userFullNameKey));
        const QStringList aside = setAsideFiles(env);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QDir(env.dataFolder()).filePath(aside.first())), damaged);
        QVERIFY2(loggedText().contains(logged), qPrintable(loggedText()));

        // The fresh box works and survives its own restart.
        Utils::saveToSecureStore(StoreKeys::userFullNameKey, "Grace");
        env.closeStore();
        env.openStore();
        QCOMPARE(Utils::getFromSecureStore(StoreKeys::userFullNameKey), std::optional<QString>("Grace"));
        QCOMPARE(setAsideFiles(env).size(), 1);
    }

    void saveWithoutAnOpenStoreIsLogged()
    {
        TestEnv env;
        Utils::saveToSecureStore(StoreKeys::userFullNameKey, "x");
        QVERIFY(!Utils::getFromSecureStore(StoreKeys::userFullNameKey));
        const QString log = loggedText();
        QVERIFY(log.contains("saveToSecureStore error: the store is not open"));
        QVERIFY(log.contains("getFromSecureStore error: the store is not open"));
    }

    void cleanStorageKeepsWhatItMust()
    {
        TestEnv env;
        env.openStore();
        for (const QString& key : kAllLogicalKeys)
            Utils::saveToSecureStore(key, "v");
        for (const QString& id : {"net1", "net2", "net3"}) {
            Utils::saveToSecureStore(StoreKeys::userTandrelKey(id), "v");
            Utils::saveToSecureStore(StoreKeys::myUserGroupModelKeyMap(id), "v");
            Tandrel t;
            t.tandrelID = id;
            t.tandrelSetupResponse.deviceID = "dev";
            AppState::userTandrelMap.insert(id, t);
        }
        AppState::setUserCurrentTandrel(*AppState::userTandrelMap.get("net1"));
        AppState::serverAddress = "fd00::1";
        AppState::filesTransferCount = 3;

        Utils::cleanStorage();

        QStringList kept;
        for (const QString& key : kAllLogicalKeys + QStringList{StoreKeys::userTandrelKey("net2"), StoreKeys::userTandrelKey("net3"),
                                                                StoreKeys::myUserGroupModelKeyMap("net2"),
                                                                StoreKeys::myUserGroupModelKeyMap("net3")})
            if (Utils::getFromSecureStore(key))
                kept << key;
        kept.sort();
        QStringList expected{StoreKeys::userFullNameKey, StoreKeys::userCertKey("net1"), StoreKeys::filesTransferMapKey,
                             StoreKeys::myUserGroupModelKeyMap("net2"), StoreKeys::myUserGroupModelKeyMap("net3")};
        expected.sort();
        QCOMPARE(kept, expected);
        QVERIFY(AppState::userTandrelMap.isEmpty());
        QVERIFY(!AppState::userCurrentTandrel());
        QVERIFY(!AppState::serverAddress);
        QCOMPARE(AppState::filesTransferCount, 0);
    }

    void userDefaultsMarker()
    {
        TestEnv env;
        QCOMPARE(Utils::readFromUserDefaults(), std::nullopt);
        QVERIFY(Utils::saveToUserDefaults(true));
        QCOMPARE(Utils::readFromUserDefaults(), std::optional(true));
        QVERIFY(Utils::saveToUserDefaults(false));
        QCOMPARE(Utils::readFromUserDefaults(), std::optional(false));
    }

    void appDataFolderRule_data()
    {
        QTest::addColumn<QString>("support");
        QTest::addColumn<QString>("expected");
        QTest::newRow("roaming") << R"(C:\Users\ann\AppData\Roaming\com.example\tandrelapp)" << R"(C:\Users\ann\AppData\Local\Tandrel)";
        QTest::newRow("forward slashes") << "C:/Users/bo/AppData/Roaming/x" << "C:/Users/bo/AppData/Local/Tandrel";
        QTest::newRow("first occurrence") << R"(D:\AppData\u\AppData\Roaming)" << R"(D:\AppData\Local\Tandrel)";
    }
    void appDataFolderRule()
    {
        QFETCH(QString, support);
        QFETCH(QString, expected);
        QCOMPARE(Utils::appDataFolderFromSupportPath(support), expected);
    }
    void appDataFolderRuleWithoutAppData()
    {
        try {
            Utils::appDataFolderFromSupportPath("/home/ann/.local/share/tandrel");
            QFAIL("no error");
        } catch (const std::exception& e) {
            QCOMPARE(QString(e.what()), QString("Unexpected path format, 'AppData' not found in the path"));
        }
    }
    void appDataFolderOnLinux()
    {
        TestEnv env;
        QCOMPARE(env.dataFolder(), QDir(env.root()).filePath("data/Tandrel"));
        QVERIFY(QDir(env.dataFolder()).exists());
        QCOMPARE(Utils::getAppDataTmpFolder(env.dataFolder()), QDir(env.dataFolder()).filePath("tmp"));
        QVERIFY(QDir(QDir(env.dataFolder()).filePath("tmp")).exists());
    }

    void replaceSpecialCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks and parentheses") << "my file (1).txt" << "my_file__1_.txt";
        QTest::newRow("kept") << "Report-2024_v2.final.PDF" << "Report-2024_v2.final.PDF";
        QTest::newRow("non-ASCII letters") << QString::fromUtf8("Übersicht.txt") << "_bersicht.txt";
        QTest::newRow("one character outside the BMP") << QString::fromUtf8("a\U0001F600b") << "a_b";
        QTest::newRow("separators") << "../etc/passwd" << ".._etc_passwd";
    }
    void replaceSpecialCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(Utils::replaceSpecialCharacters(name), expected);
    }

    void deleteAllFilesEmptiesAFolderButFollowsNoLink()
    {
        TestEnv env;
        QDir root(env.root());
        root.mkpath("outside");
        QFile outside(root.filePath("outside/keep.txt"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("keep");
        outside.close();

        const QString tmp = Utils::getAppDataTmpFolder(env.dataFolder());
        QDir(tmp).mkpath("sub/deeper");
        for (const QString& f : {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}) {
            QFile file(QDir(tmp).filePath(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(root.filePath("outside"), QDir(tmp).filePath("link")));

        QCoro::waitFor(Utils::deleteAllFiles(tmp));
        QVERIFY(QDir(tmp).exists());
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList{"link"});
        QVERIFY(QFile::exists(root.filePath("outside/keep.txt")));

        QCoro::waitFor(Utils::deleteAllFiles(root.filePath("missing"))); // nothing happens
    }

    // A sealed value opens only unchanged, under its own key and its own stored key; a
    // failed open leaves the sealer able to open the next value.
    void valueSealer_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("damage");
        for (int size : {0, 1, 300, 70'000})
            QTest::newRow(qPrintable(QString("%1 bytes intact").arg(size))) << size << "";
        for (const char* damage : {"flipped ciphertext bit", "flipped tag bit", "other stored key", "other store key",
                                   "truncated", "unknown version"})
            QTest::newRow(damage) << 300 << damage;
    }
    void valueSealer()
    {
        QFETCH(int, size);
        QFETCH(QString, damage);
        const QByteArray key(32, 'k');
        ValueSealer sealer(key);
        QByteArray plain(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            plain[i] = char(i * 7);
        QByteArray sealed = sealer.seal(plain, "stored-key");
        QCOMPARE(sealed.size(), 1 + 12 + size + 16);

        QByteArray aad = "stored-key";
        std::unique_ptr<ValueSealer> other;
        ValueSealer* opener = &sealer;
        if (damage == "flipped ciphertext bit")
            sealed[13 + 5] = char(sealed[13 + 5] ^ 1);
        else if (damage == "flipped tag bit")
            sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 0x80);
        else if (damage == "other stored key")
            aad = "stored-kez";
        else if (damage == "other store key")
            opener = (other = std::make_unique<ValueSealer>(QByteArray(32, 'K'))).get();
        else if (damage == "truncated")
            sealed.chop(17);
        else if (damage == "unknown version")
            sealed[0] = 2;

        const std::optional<QByteArray> opened = opener->open(sealed, aad);
        if (damage.isEmpty())
            QCOMPARE(opened, std::optional(plain));
        else
            QVERIFY(!opened);
        // The contexts live on between values: the next value opens whatever came before.
        const QByteArray next = sealer.seal("next value", "k2");
        QCOMPARE(sealer.open(next, "k2"), std::optional<QByteArray>("next value"));
        // A buffer reused from this value holds only the next one.
        sealer.sealInto("next value", "k2", sealed);
        QCOMPARE(sealed.size(), 1 + 12 + 10 + 16);
        QCOMPARE(sealer.open(sealed, "k2"), std::optional<QByteArray>("next value"));
    }

    // Nonces come from a pool refilled in bulk; none may repeat, across refills too.
    void valueSealerNeverRepeatsANonce()
    {
        ValueSealer sealer(QByteArray(32, 'k'));
        QSet<QByteArray> nonces;
        for (int i = 0; i < 2000; ++i)
            nonces.insert(sealer.seal("same value", "same key").mid(1, 12));
        QCOMPARE(nonces.size(), 2000);
    }

    // The writes of one turn of the event loop are committed together, in one transaction.
    void writesOfOneTurnAreCommittedTogether()
    {
        QTemporaryDir dir;
        auto store = std::move(QCoro::waitFor(SecureStore::open(dir.path(), QByteArray(32, 'k'))).store);
        QSignalSpy flushed(store.get(), &SecureStore::flushed);
        for (int i = 0; i < 200; ++i)
            store->insert(QString("key%1").arg(i), QString("value %1").arg(i));
        store->remove("key7");
        QCoro::waitFor(store->flush());
        QCOMPARE(flushed.size(), 1);
        QCOMPARE(flushed.first().first().toULongLong(), quint64(201));
        // Without a flush, the end of the turn hands them over.
        store->insert("later", "value");
        QVERIFY(waitUntil([&] { return store->flushedSequence() == 202; }));
        QCOMPARE(flushed.size(), 2);

        store.reset();
        store = std::move(QCoro::waitFor(SecureStore::open(dir.path(), QByteArray(32, 'k'))).store);
        QCOMPARE(store->size(), 200);
        QVERIFY(!store->value("key7"));
        QCOMPARE(store->value("key199"), std::optional<QString>("value 199"));
        QCOMPARE(store->value("later"), std::optional<QString>("value"));
    }

    // A caller awaiting each write learns of every commit once and in order, whether it
    // awaits right away or after a pause in which the commit was done and told.
    void awaitedWritesAreFlushedInOrder()
    {
        QTemporaryDir dir;
        auto store = std::move(QCoro::waitFor(SecureStore::open(dir.path(), QByteArray(32, 'k'))).store);
        QList<quint64> announced;
        connect(store.get(), &SecureStore::flushed, this, [&](quint64 sequence) { announced.append(sequence); });
        QList<quint64> late; // a flush that ended before its writes were committed
        QCoro::waitFor([&]() -> QCoro::Task<> {
            for (int i = 1; i <= 300; ++i) {
                store->insert(QString("key%1").arg(i % 50), QString("value %1").arg(i));
                if (i % 7 == 0)
                    store->remove(QString("key%1").arg((i + 1) % 50));
                if (i % 25 == 0)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                co_await store->flush();
                if (store->flushedSequence() != store->queuedSequence())
                    late.append(store->queuedSequence());
            }
        }());
        QVERIFY2(late.isEmpty(), qPrintable(QString("a flush ended before write %1 was committed").arg(late.value(0))));
        QCOMPARE(announced.last(), store->queuedSequence());
        for (qsizetype i = 1; i < announced.size(); ++i)
            QVERIFY2(announced[i - 1] < announced[i], qPrintable(QString("%1 then %2").arg(announced[i - 1]).arg(announced[i])));

        QHash<QString, QString> expected;
        for (const QString& key : store->keys())
            expected.insert(key, *store->value(key));
        store.reset();
        store = std::move(QCoro::waitFor(SecureStore::open(dir.path(), QByteArray(32, 'k'))).store);
        QCOMPARE(store->size(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(store->value(it.key()), std::optional(it.value()));
    }

    // A write the file refuses is reported; it and the writes after it are kept, in order,
    // and go in once the file takes them.
    void refusedWritesAreKeptUntilTheyGoIn()
    {
        QTemporaryDir dir;
        auto store = std::move(QCoro::waitFor(SecureStore::open(dir.path(), QByteArray(32, 'k'))).store);
        store->insert("before", "0");
        store->insert("b", "old");
        QCoro::waitFor(store->flush());
        execSql(store->filePath(), "CREATE TRIGGER refuse BEFORE INSERT ON box WHEN NEW.k = 'refused' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
        QSignalSpy failed(store.get(), &SecureStore::writeFailed);
        store->insert("a", "1");
        store->insert("refused", "2");
        store->insert("b", "3");
        QVERIFY(failed.wait());
        QCOMPARE(failed.first().first().toString(), QString("refused for the test"));
        QCOMPARE(store->flushedSequence(), quint64(2)); // the turn went in as a whole or not at all
        store->remove("before"); // a later turn, behind the refused one
        store->insert("b", "4");
        QTest::qWait(0);
        execSql(store->filePath(), "DROP TRIGGER refuse");
        QVERIFY(waitUntil([&] { return store->flushedSequence() == 7; }));
        QCOMPARE(failed.size(), 1); // the same failure is told once, not at every try

        store.reset();
        store = std::move(QCoro::waitFor(SecureStore::open(dir.path(), QByteArray(32, 'k'))).store);
        QCOMPARE(store->keys().size(), 3);
        QVERIFY(!store->value("before"));
        QCOMPARE(store->value("a"), std::optional<QString>("1"));
        QCOMPARE(store->value("refused"), std::optional<QString>("2"));
        QCOMPARE(store->value("b"), std::optional<QString>("4"));
    }

    // The log is copied back into the file in the background; writes that never pause must
    // not grow it without end.
    void logStaysBoundedUnderSustainedWrites()
    {
        QTemporaryDir dir;
        auto store = std::move(QCoro::waitFor(SecureStore::open(dir.path(), QByteArray(32, 'k'))).store);
        const QString value = QString("v").repeated(6000); // a few pages per write
        const QString wal = store->filePath() + "-wal";
        qint64 largest = 0;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            for (int i = 0; i < 5000; ++i) {
                store->insert(QString("key%1").arg(i % 500), value + QString::number(i));
                co_await store->flush();
                largest = std::max(largest, QFileInfo(wal).size());
            }
        }());
        // 9,000 frames of 4 KiB: the writer's bound and one more checkpoint's worth.
        QVERIFY2(largest > 0 && largest < 9000 * (4096 + 24), qPrintable(QString::number(largest)));
        QVERIFY(waitUntil([&] { return !store->checkpointing(); }));
        store.reset();
        store = std::move(QCoro::waitFor(SecureStore::open(dir.path(), QByteArray(32, 'k'))).store);
        QCOMPARE(store->size(), 500);
        QCOMPARE(store->value("key499"), std::optional(value + "4999"));
    }

    void copyFile()
    {
        TestEnv env;
        QDir root(env.root());
        QVERIFY(!QCoro::waitFor(Utils::copyFile(root.filePath("missing"), root.filePath("copy"))));
        for (const auto& [name, content] : {std::pair{"source", "new"}, std::pair{"copy", "old"}}) {
            QFile f(root.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QVERIFY(QCoro::waitFor(Utils::copyFile(root.filePath("source"), root.filePath("copy"))));
        QCOMPARE(readAll(root.filePath("copy")), QByteArray("new"));
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
