#include "core/store/secure_store.h"

#include "core/common/error.h"
#include "core/store/value_seal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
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

void prepareSchema(Db& db, ValueSealer& sealer, bool complete)
{
    db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    if (complete)
        return; // a sound file from an earlier run: no write transaction at start-up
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
    QHash<QString, QByteArray> entries;
    QString problem;
    QString setAside;
    QString fatal; // the box could not be made at all
};

enum class Unreadable { No, Corrupt, OtherKey };

// Reads every entry of an existing file; tells why a file cannot be used.
// Damage shows up as an error while every row is read and opened, so no separate check pass.
// `complete` tells that both tables and the check value are there.
Unreadable readAll(Db& db, ValueSealer& sealer, QHash<QString, QByteArray>& entries, QString& detail, bool& complete)
{
    complete = false;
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
                complete = true;
            }
        }
        {
            // Sized once: growing the map while reading cost more than this extra pass.
            Stmt count(db.handle, "SELECT count(*) FROM box");
            if (sqlite3_step(count.s) == SQLITE_ROW)
                entries.reserve(sqlite3_column_int64(count.s, 0));
        }
        Stmt all(db.handle, "SELECT k, v FROM box");
        QByteArray plain;
        int rc;
        while ((rc = sqlite3_step(all.s)) == SQLITE_ROW) {
            // Both columns are only borrowed until the next step: no copies besides the decoded texts.
            const QByteArray storedKey = QByteArray::fromRawData(
                reinterpret_cast<const char*>(sqlite3_column_text(all.s, 0)), sqlite3_column_bytes(all.s, 0));
            const QByteArray sealed = QByteArray::fromRawData(static_cast<const char*>(sqlite3_column_blob(all.s, 1)),
                                                              sqlite3_column_bytes(all.s, 1));
            if (!sealer.openInto(sealed, storedKey, plain)) {
                detail = QString("the value under %1 does not open").arg(QString::fromUtf8(storedKey));
                return Unreadable::Corrupt;
            }
            entries.insert(QString::fromUtf8(storedKey), plain);
            // The entry keeps this buffer as it is; the next value opens into a new one.
            plain = QByteArray();
        }
        if (rc != SQLITE_DONE) {
            detail = db.error();
            complete = false;
            return Unreadable::Corrupt;
        }
    } catch (const std::exception& e) {
        detail = errorText(e);
        complete = false;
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
        bool complete = false;
        openDb(db);
        if (existed) {
            QString detail;
            Unreadable why = readAll(db, sealer, out.entries, detail, complete);
            if (why != Unreadable::No) {
                complete = false;
                db.close();
                out.entries.clear();
                out.problem = why == Unreadable::OtherKey
                    ? QString("The store %1 was sealed under another key (%2)").arg(path, detail)
                    : QString("The store %1 is corrupt (%2)").arg(path, detail);
                out.setAside = setAside(path);
                openDb(db);
            }
        }
        prepareSchema(db, sealer, complete);
        out.db = db.release();
    } catch (const std::exception& e) {
        out.fatal = errorText(e);
    }
    return out;
}

} // namespace

// Copies the write-ahead log back into the file on a connection and thread of its own, so
// that a commit does not wait for a checkpoint (its copying and its fsync cost several
// commits' time). SQLite lets a passive checkpoint run while another connection appends to
// the log.
//
// The log starts over only at a write that follows a checkpoint which copied all of it;
// writes that keep coming while checkpoints run would grow it without end. Past a bound the
// writer therefore checkpoints itself, as SQLite does by default, and the log restarts.
class Checkpointer {
public:
    static constexpr int kLogFrames = 1000; // SQLite's own threshold for its automatic checkpoint
    static constexpr int kMostLogFrames = 8 * kLogFrames;

    explicit Checkpointer(QByteArray path) : m_path(std::move(path)) {}
    ~Checkpointer() { stop(); }

    void start() { m_thread = std::thread([this] { run(); }); }

    // The writer's hook, after a commit on `db` left `frames` frames in the log.
    void committed(sqlite3* db, int frames)
    {
        if (frames < m_framesAsked)
            m_framesAsked = 0; // the log started over
        if (frames < m_framesAsked + kLogFrames)
            return;
        m_framesAsked = frames;
        if (frames >= kMostLogFrames) {
            waitUntilIdle();
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_due = true;
            m_busy.store(true, std::memory_order_relaxed);
        }
        m_wake.notify_all();
    }

    // A checkpoint is asked for or running.
    bool busy() const { return m_busy.load(std::memory_order_acquire); }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void waitUntilIdle()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stopping || (!m_due && !m_running); });
    }

    void run()
    {
        sqlite3* db = nullptr;
        // A connection learns that the file is in WAL mode only once it has read it; before
        // that a checkpoint does nothing.
        const bool opened = sqlite3_open_v2(m_path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK
            && sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) == SQLITE_OK;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || m_due; });
            if (m_stopping)
                break;
            m_due = false;
            m_running = true;
            lock.unlock();
            // Without a connection of its own the log grows to the writer's bound; nothing is lost.
            if (opened)
                sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
            m_running = false;
            if (!m_due)
                m_busy.store(false, std::memory_order_release);
            m_wake.notify_all();
        }
        lock.unlock();
        sqlite3_close_v2(db);
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake; // requests, stop, and the end of each checkpoint
    bool m_due = false;
    bool m_running = false;
    bool m_stopping = false;
    std::atomic<bool> m_busy{false};
    int m_framesAsked = 0; // the log's size at the last checkpoint asked for; the writer thread's own
    std::thread m_thread;
};

// Writes reach the writer one by one as they are made; the end of each turn of the event
// loop marks the writes so far for commit. An awake writer seals and inserts them while the
// turn goes on, so that at its end only the commit is left: the two threads work side by side
// instead of one after the other. A sleeping writer is woken only by the mark.
struct SecureStore::Writer {
    using Op = SecureStore::Op;

    sqlite3* db;
    ValueSealer sealer;
    QPointer<SecureStore> owner;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Op> queue;  // handed over, not yet written
    quint64 turnEnd = 0;   // writes up to here are to be committed, together
    bool stopping = false;
    // Set with each hand-over, so that the writer can watch for work without the mutex.
    std::atomic<bool> handedOver{false};
    // The last write committed, for a flush that comes after it.
    std::atomic<quint64> committed{0};
    std::thread thread;
    // Prepared once, in the writer thread, and kept: preparing them per batch cost as much as
    // a small commit.
    std::unique_ptr<Stmt> begin, commitTx, rollback, put, del;
    QByteArray sealed; // each value's sealed form, in one buffer reused from value to value
    // The writer thread's own: written in the open transaction, kept until it commits, so
    // that a failed transaction can be written again.
    std::deque<Op> written;
    bool inTransaction = false;

    Checkpointer checkpointer;

    Writer(sqlite3* db, QByteArray key, QByteArray path) : db(db), sealer(std::move(key)), checkpointer(std::move(path))
    {
        // Replaces SQLite's automatic checkpoint on this connection.
        sqlite3_wal_hook(db, [](void* self, sqlite3* db, const char*, int frames) {
            static_cast<Writer*>(self)->checkpointer.committed(db, frames);
            return SQLITE_OK;
        }, this);
    }

    void start(SecureStore* store)
    {
        owner = store;
        checkpointer.start();
        thread = std::thread([this] { run(); });
    }

    // No wake-up: an awake writer sees it, a sleeping one is woken by the turn's end.
    void add(Op&& op)
    {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(op));
        handedOver.store(true, std::memory_order_release);
    }

    void commitUpTo(quint64 sequence)
    {
        {
            std::lock_guard lock(mutex);
            turnEnd = sequence;
            handedOver.store(true, std::memory_order_release);
        }
        wake.notify_one();
    }

    // A caller that awaits each flush hands over its next write right after it learns of
    // the commit, and a turn's writes come one after another. Sleeping in between and being
    // woken again costs several commits' time on an idle machine (far more than the commit
    // itself), so the writer stays awake for a moment before it sleeps, giving the processor
    // to anyone else who wants it.
    void stayAwakeBriefly()
    {
        constexpr auto kAwake = std::chrono::microseconds(250);
        const auto until = std::chrono::steady_clock::now() + kAwake;
        while (!handedOver.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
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
        checkpointer.stop();
        begin.reset();
        commitTx.reset();
        rollback.reset();
        put.reset();
        del.reset();
        sqlite3_close_v2(db);
    }

    void step(Stmt& stmt)
    {
        const int rc = sqlite3_step(stmt.s);
        sqlite3_reset(stmt.s);
        if (rc != SQLITE_DONE)
            throw TandrelError(QString::fromUtf8(sqlite3_errmsg(db)));
    }

    void write(const Op& op)
    {
        if (!inTransaction) {
            if (!del) {
                // All or none: a failed preparation is tried again with the next write.
                auto b = std::make_unique<Stmt>(db, "BEGIN IMMEDIATE");
                auto c = std::make_unique<Stmt>(db, "COMMIT");
                auto r = std::make_unique<Stmt>(db, "ROLLBACK");
                auto p = std::make_unique<Stmt>(db, "INSERT OR REPLACE INTO box (k, v) VALUES (?1, ?2)");
                auto d = std::make_unique<Stmt>(db, "DELETE FROM box WHERE k = ?1");
                begin = std::move(b);
                commitTx = std::move(c);
                rollback = std::move(r);
                put = std::move(p);
                del = std::move(d);
            }
            step(*begin);
            inTransaction = true;
        }
        sqlite3_stmt* s = op.value ? put->s : del->s;
        sqlite3_bind_text(s, 1, op.key.constData(), int(op.key.size()), SQLITE_STATIC);
        if (op.value) {
            const QByteArray* blob = &op.sealed;
            if (op.sealed.isEmpty()) {
                sealer.sealInto(*op.value, op.key, sealed);
                blob = &sealed;
            }
            sqlite3_bind_blob(s, 2, blob->constData(), int(blob->size()), SQLITE_STATIC);
        }
        // Every parameter is bound again for the next value: no clearing needed.
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            throw TandrelError(QString::fromUtf8(sqlite3_errmsg(db)));
    }

    void commitWritten()
    {
        step(*commitTx);
        inTransaction = false;
        const quint64 done = written.back().sequence;
        written.clear();
        if (sealed.capacity() > (1 << 20))
            sealed = QByteArray(); // a large value's room is not kept for the small ones that follow
        committed.store(done, std::memory_order_release);
        QMetaObject::invokeMethod(owner, [o = owner, done] { if (o) o->onFlushed(done); }, Qt::QueuedConnection);
    }

    void run()
    {
        QString lastError;
        std::deque<Op> taken;
        quint64 markSeen = 0;
        for (;;) {
            quint64 upTo;
            bool finalRound;
            {
                std::unique_lock lock(mutex);
                const auto due = [&] { return stopping || !queue.empty() || turnEnd != markSeen; };
                if (!due()) {
                    lock.unlock();
                    stayAwakeBriefly();
                    lock.lock();
                    wake.wait(lock, due);
                }
                if (stopping && queue.empty() && turnEnd == markSeen && written.empty())
                    return;
                taken.swap(queue);
                upTo = markSeen = turnEnd;
                handedOver.store(false, std::memory_order_relaxed);
                finalRound = stopping;
            }
            try {
                // The mark may come after its writes were written. When later writes of the
                // same turn are still to be written, they go into the same transaction.
                if (inTransaction && written.back().sequence <= upTo && (taken.empty() || taken.front().sequence > upTo))
                    commitWritten();
                while (!taken.empty()) {
                    write(taken.front());
                    written.push_back(std::move(taken.front()));
                    taken.pop_front();
                    if (written.back().sequence == upTo)
                        commitWritten();
                }
                if (inTransaction && finalRound)
                    commitWritten();
                lastError.clear();
            } catch (const std::exception& e) {
                if (inTransaction && !sqlite3_get_autocommit(db)) {
                    sqlite3_step(rollback->s);
                    sqlite3_reset(rollback->s);
                }
                inTransaction = false;
                QString error = errorText(e);
                if (error != lastError)
                    QMetaObject::invokeMethod(owner, [o = owner, error] { if (o) emit o->writeFailed(error); }, Qt::QueuedConnection);
                lastError = error;
                if (finalRound)
                    return; // the process is ending; what could not be written stays unwritten
                // Keep the writes, in order, ahead of later ones and try again shortly: a
                // full disk that frees up must not lose writes. The mark stays due.
                std::unique_lock lock(mutex);
                for (auto it = taken.rbegin(); it != taken.rend(); ++it)
                    queue.push_front(std::move(*it));
                for (auto it = written.rbegin(); it != written.rend(); ++it)
                    queue.push_front(std::move(*it));
                taken.clear();
                written.clear();
                markSeen = 0;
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
    auto writer = std::make_unique<Writer>(loaded.db, key, QFile::encodeName(path));
    Opened result;
    result.store.reset(new SecureStore(path, std::move(loaded.entries), std::move(writer), key));
    result.problem = loaded.problem;
    result.setAside = loaded.setAside;
    co_return result;
}

SecureStore::SecureStore(QString filePath, QHash<QString, QByteArray> entries, std::unique_ptr<Writer> writer, QByteArray key)
    : m_filePath(std::move(filePath)), m_entries(std::move(entries)), m_writer(std::move(writer)),
      m_sealer(std::make_unique<ValueSealer>(std::move(key)))
{
    m_writer->start(this);
}

SecureStore::~SecureStore()
{
    submit();
    m_writer->stop();
}

std::optional<QString> SecureStore::value(const QString& storedKey) const
{
    auto it = m_entries.constFind(storedKey);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return QString::fromUtf8(*it);
}

std::optional<QByteArray> SecureStore::valueUtf8(const QString& storedKey) const
{
    auto it = m_entries.constFind(storedKey);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

namespace {
// The UTF-8 conversion reserves three bytes per character and the map would keep them all.
// Most values are base64 and JSON, ASCII through and through: those are converted to size.
QByteArray utf8Sized(const QString& text)
{
    if (QtPrivate::isAscii(text))
        return text.toLatin1();
    QByteArray utf8 = text.toUtf8();
    utf8.squeeze();
    return utf8;
}
} // namespace

void SecureStore::insert(const QString& storedKey, const QString& value)
{
    QByteArray utf8 = utf8Sized(value);
    m_entries.insert(storedKey, utf8);
    enqueue(storedKey, std::move(utf8));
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

// The writes of one turn of the event loop are committed together, as one transaction:
// committing each at once would commit a burst of writes in many small transactions. A zero
// timer marks the end of the turn: unlike a posted call it needs no wake-up of the event
// loop, and a flush in the same turn simply stops it.
//
// A small value is sealed here, as it is written: a turn that writes many values seals them on
// this thread while the writer inserts the earlier ones, the two sharing the work. A large one
// is left to the writer, so that sealing never holds up the event loop for long.
void SecureStore::enqueue(const QString& storedKey, std::optional<QByteArray> value)
{
    constexpr qsizetype kSealedHere = 64 * 1024;
    Op op{++m_queued, storedKey.toUtf8(), std::move(value), {}};
    if (op.value && op.value->size() <= kSealedHere) {
        try {
            m_sealer->sealInto(*op.value, op.key, op.sealed);
        } catch (const std::exception&) {
            op.sealed.clear(); // the writer tries again and reports it
        }
    }
    m_writer->add(std::move(op));
    if (!m_submitTimer.isActive())
        m_submitTimer.start(0, this);
}

void SecureStore::submit()
{
    m_submitTimer.stop();
    if (m_queued != m_turnEnd)
        m_writer->commitUpTo(m_turnEnd = m_queued);
}

void SecureStore::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_submitTimer.timerId())
        submit();
    else
        QObject::timerEvent(event);
}

void SecureStore::onFlushed(quint64 sequence)
{
    // Learnt by a flush at times before the writer's event comes.
    if (sequence <= m_flushed.value())
        return;
    emit flushed(sequence);
    m_flushed.advance(sequence);
}

bool SecureStore::checkpointing() const
{
    return m_writer->checkpointer.busy();
}

QCoro::Task<> SecureStore::flush()
{
    submit();
    // Committed already (the writer is quick with small writes): no turn needed to learn it.
    QPointer<SecureStore> self(this);
    onFlushed(m_writer->committed.load(std::memory_order_acquire));
    if (!self) // a caller resumed by it ended the store
        co_return;
    co_await m_flushed.reached(m_queued);
}
