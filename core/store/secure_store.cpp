#include "core/store/secure_store.h"

#include "core/common/error.h"
#include "core/store/value_seal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr auto kCheckName = "seal-check";
const QByteArray kCheckValue = QByteArrayLiteral("tandrel box");
const QByteArray kCheckAad = QByteArrayLiteral("meta:seal-check");

struct Db {
    sqlite3* handle = nullptr;
    ~Db() { close(); }
    void close()
    {
        if (handle)
            sqlite3_close_v2(handle);
        handle = nullptr;
    }
    sqlite3* release()
    {
        auto* h = handle;
        handle = nullptr;
        return h;
    }
    QString error() const { return QString::fromUtf8(handle ? sqlite3_errmsg(handle) : "cannot open"); }
    void exec(const char* sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(handle));
            sqlite3_free(message);
            throw TandrelError(text);
        }
    }
};

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            throw TandrelError(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
};

QByteArray columnBlob(sqlite3_stmt* s, int i)
{
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, i)), sqlite3_column_bytes(s, i));
}

void prepareSchema(Db& db, ValueSealer& sealer)
{
    db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    db.exec("BEGIN IMMEDIATE;");
    db.exec("CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v BLOB NOT NULL);"
            "CREATE TABLE IF NOT EXISTS box (k TEXT PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;");
    Stmt find(db.handle, "SELECT v FROM meta WHERE k = ?1");
    sqlite3_bind_text(find.s, 1, kCheckName, -1, SQLITE_STATIC);
    if (sqlite3_step(find.s) != SQLITE_ROW) {
        Stmt put(db.handle, "INSERT INTO meta (k, v) VALUES (?1, ?2)");
        QByteArray sealed = sealer.seal(kCheckValue, kCheckAad);
        sqlite3_bind_text(put.s, 1, kCheckName, -1, SQLITE_STATIC);
        sqlite3_bind_blob(put.s, 2, sealed.constData(), int(sealed.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(put.s) != SQLITE_DONE)
            throw TandrelError(db.error());
    }
    db.exec("COMMIT;");
}

struct Loaded {
    sqlite3* db = nullptr;
    QHash<QString, QString> entries;
    QString problem;
    QString setAside;
    QString fatal; // the box could not be made at all
};

enum class Unreadable { No, Corrupt, OtherKey };

// Reads every entry of an existing file; tells why a file cannot be used.
// Damage shows up as an error while every row is read and opened, so no separate check pass.
Unreadable readAll(Db& db, ValueSealer& sealer, QHash<QString, QString>& entries, QString& detail)
{
    try {
        bool hasTables = false;
        {
            Stmt t(db.handle, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('meta', 'box')");
            if (sqlite3_step(t.s) != SQLITE_ROW)
                throw TandrelError(db.error());
            hasTables = sqlite3_column_int(t.s, 0) == 2;
        }
        if (!hasTables)
            return Unreadable::No; // an empty or half-created file: the schema step completes it
        {
            Stmt find(db.handle, "SELECT v FROM meta WHERE k = ?1");
            sqlite3_bind_text(find.s, 1, kCheckName, -1, SQLITE_STATIC);
            if (sqlite3_step(find.s) == SQLITE_ROW) {
                if (!sealer.open(columnBlob(find.s, 0), kCheckAad)) {
                    detail = "its check value does not open under this user's key";
                    return Unreadable::OtherKey;
                }
            }
        }
        Stmt all(db.handle, "SELECT k, v FROM box");
        int rc;
        while ((rc = sqlite3_step(all.s)) == SQLITE_ROW) {
            QByteArray storedKey(reinterpret_cast<const char*>(sqlite3_column_text(all.s, 0)), sqlite3_column_bytes(all.s, 0));
            auto plain = sealer.open(columnBlob(all.s, 1), storedKey);
            if (!plain) {
                detail = QString("the value under %1 does not open").arg(QString::fromUtf8(storedKey));
                return Unreadable::Corrupt;
            }
            entries.insert(QString::fromUtf8(storedKey), QString::fromUtf8(*plain));
        }
        if (rc != SQLITE_DONE) {
            detail = db.error();
            return Unreadable::Corrupt;
        }
    } catch (const std::exception& e) {
        detail = errorText(e);
        return Unreadable::Corrupt;
    }
    return Unreadable::No;
}

QString setAside(const QString& path)
{
    QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss");
    QString target = path + ".unreadable-" + stamp;
    for (int n = 2; QFile::exists(target); ++n)
        target = path + ".unreadable-" + stamp + "-" + QString::number(n);
    if (!QFile::rename(path, target))
        throw TandrelError(QString("cannot rename %1 aside").arg(path));
    for (const char* suffix : {"-wal", "-shm"}) {
        if (QFile::exists(path + suffix))
            QFile::rename(path + suffix, target + suffix);
    }
    return target;
}

Loaded load(const QString& path, const QByteArray& key)
{
    Loaded out;
    auto openDb = [&](Db& db) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db.handle,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw TandrelError(db.error());
        sqlite3_busy_timeout(db.handle, 5000);
    };
    try {
        ValueSealer sealer(key);
        Db db;
        bool existed = QFile::exists(path);
        openDb(db);
        if (existed) {
            QString detail;
            Unreadable why = readAll(db, sealer, out.entries, detail);
            if (why != Unreadable::No) {
                db.close();
                out.entries.clear();
                out.problem = why == Unreadable::OtherKey
                    ? QString("The store %1 was sealed under another key (%2)").arg(path, detail)
                    : QString("The store %1 is corrupt (%2)").arg(path, detail);
                out.setAside = setAside(path);
                openDb(db);
            }
        }
        prepareSchema(db, sealer);
        out.db = db.release();
    } catch (const std::exception& e) {
        out.fatal = errorText(e);
    }
    return out;
}

} // namespace

struct SecureStore::Writer {
    struct Op {
        quint64 sequence;
        QString key;
        std::optional<QString> value;
    };

    sqlite3* db;
    ValueSealer sealer;
    QPointer<SecureStore> owner;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Op> queue;
    bool stopping = false;
    std::thread thread;

    Writer(sqlite3* db, QByteArray key) : db(db), sealer(std::move(key)) {}

    void start(SecureStore* store)
    {
        owner = store;
        thread = std::thread([this] { run(); });
    }

    void push(Op op)
    {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(op));
        }
        wake.notify_one();
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
        sqlite3_close_v2(db);
    }

    // Commits one batch in one transaction; the whole batch or nothing.
    void commit(const std::deque<Op>& batch)
    {
        auto exec = [&](const char* sql) {
            if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
                throw TandrelError(QString::fromUtf8(sqlite3_errmsg(db)));
        };
        exec("BEGIN IMMEDIATE;");
        try {
            Stmt put(db, "INSERT OR REPLACE INTO box (k, v) VALUES (?1, ?2)");
            Stmt del(db, "DELETE FROM box WHERE k = ?1");
            for (const Op& op : batch) {
                QByteArray storedKey = op.key.toUtf8();
                sqlite3_stmt* s = op.value ? put.s : del.s;
                sqlite3_reset(s);
                sqlite3_bind_text(s, 1, storedKey.constData(), int(storedKey.size()), SQLITE_TRANSIENT);
                if (op.value) {
                    QByteArray sealed = sealer.seal(op.value->toUtf8(), storedKey);
                    sqlite3_bind_blob(s, 2, sealed.constData(), int(sealed.size()), SQLITE_TRANSIENT);
                }
                if (sqlite3_step(s) != SQLITE_DONE)
                    throw TandrelError(QString::fromUtf8(sqlite3_errmsg(db)));
            }
            exec("COMMIT;");
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            throw;
        }
    }

    void run()
    {
        QString lastError;
        for (;;) {
            std::deque<Op> batch;
            bool finalRound;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (queue.empty())
                    return;
                batch.swap(queue);
                finalRound = stopping;
            }
            try {
                commit(batch);
                lastError.clear();
                quint64 done = batch.back().sequence;
                QMetaObject::invokeMethod(owner, [o = owner, done] { if (o) o->onFlushed(done); }, Qt::QueuedConnection);
            } catch (const std::exception& e) {
                QString error = errorText(e);
                if (error != lastError)
                    QMetaObject::invokeMethod(owner, [o = owner, error] { if (o) emit o->writeFailed(error); }, Qt::QueuedConnection);
                lastError = error;
                if (finalRound)
                    return; // the process is ending; what could not be written stays unwritten
                // Keep the batch, in order, ahead of later writes and try again shortly:
                // a full disk that frees up must not lose writes.
                std::unique_lock lock(mutex);
                for (auto it = batch.rbegin(); it != batch.rend(); ++it)
                    queue.push_front(std::move(*it));
                wake.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping; });
            }
        }
    }
};

QCoro::Task<SecureStore::Opened> SecureStore::open(QString folder, QByteArray key)
{
    if (key.size() != ValueSealer::kKeySize)
        throw TandrelError("The store key must be 32 bytes");
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(kFileName);
    Loaded loaded = co_await QtConcurrent::run(load, path, key);
    if (!loaded.fatal.isEmpty())
        throw TandrelError(QString("Cannot open the store %1: %2").arg(path, loaded.fatal));
    auto writer = std::make_unique<Writer>(loaded.db, key);
    Opened result;
    result.store.reset(new SecureStore(path, std::move(loaded.entries), std::move(writer)));
    result.problem = loaded.problem;
    result.setAside = loaded.setAside;
    co_return result;
}

SecureStore::SecureStore(QString filePath, QHash<QString, QString> entries, std::unique_ptr<Writer> writer)
    : m_filePath(std::move(filePath)), m_entries(std::move(entries)), m_writer(std::move(writer))
{
    m_writer->start(this);
}

SecureStore::~SecureStore()
{
    m_writer->stop();
}

std::optional<QString> SecureStore::value(const QString& storedKey) const
{
    auto it = m_entries.constFind(storedKey);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

void SecureStore::insert(const QString& storedKey, const QString& value)
{
    m_entries.insert(storedKey, value);
    enqueue(storedKey, value);
}

void SecureStore::remove(const QString& storedKey)
{
    if (m_entries.remove(storedKey))
        enqueue(storedKey, std::nullopt);
}

QStringList SecureStore::keys() const
{
    return m_entries.keys();
}

void SecureStore::enqueue(const QString& storedKey, std::optional<QString> value)
{
    m_writer->push({++m_queued, storedKey, std::move(value)});
}

void SecureStore::onFlushed(quint64 sequence)
{
    emit flushed(sequence);
    m_flushed.advance(sequence);
}

QCoro::Task<> SecureStore::flush()
{
    co_await m_flushed.reached(m_queued);
}
