// The sealed store next to the same work on bare SQLite (same schema, same WAL settings, no
// sealing, no in-memory map), side by side in rounds:
//
// - writes until they are committed to the file, one per transaction and 100 per transaction
//   (targets: at least 0.8 of bare SQLite);
// - opening a box of 10,000 entries, every value readable afterwards (target: at least 0.6);
// - reads of single entries (target: at least as fast).
//
// Usage: bench_store [folder] [--rounds N] [--only writes|open|reads]  (default folder: the
// current one, where a temporary folder is made; tmpfs flatters both sides).
// Exit code 1 when a target is missed.

#include "bench/bench_args.h"
#include "bench/side_by_side.h"
#include "core/store/secure_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

namespace {

constexpr int kEntries = 10'000;
const QByteArray kKey(32, '\x5a');

struct Data {
    QStringList keys;
    QStringList values;
    Data()
    {
        for (int i = 0; i < kEntries; ++i) {
            keys.append(QString("key%1").arg(i));
            // Store values are mostly base64 JSON records of a few hundred bytes.
            values.append(QString("eyJ0YW5kcmVsSUQiOiJuZXQtJTEiLCJkZXZpY2VJRCI6ImRldmljZS0lMSJ9 %1 ").arg(i).repeated(4));
        }
    }
};

const Data& data()
{
    static const Data d;
    return d;
}

std::unique_ptr<SecureStore> openStore(const QString& folder)
{
    return std::move(QCoro::waitFor(SecureStore::open(folder, kKey)).store);
}

// What a program using SQLite directly does: one connection, one cached statement, SQLite's
// own automatic checkpoints.
struct BareSqlite {
    sqlite3* db = nullptr;
    sqlite3_stmt* put = nullptr;

    explicit BareSqlite(const QString& folder)
    {
        if (sqlite3_open(QDir(folder).filePath("bare.db").toUtf8().constData(), &db) != SQLITE_OK)
            qFatal("cannot open bare.db");
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE IF NOT EXISTS box (k TEXT PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr);
    }
    ~BareSqlite()
    {
        sqlite3_finalize(put);
        sqlite3_close(db);
    }

    void writeBatch(int first, int count)
    {
        if (!put)
            sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO box (k, v) VALUES (?1, ?2)", -1, &put, nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        for (int i = first; i < first + count; ++i) {
            const QByteArray k = data().keys[i % kEntries].toUtf8();
            const QByteArray v = data().values[i % kEntries].toUtf8();
            sqlite3_bind_text(put, 1, k.constData(), int(k.size()), SQLITE_STATIC);
            sqlite3_bind_blob(put, 2, v.constData(), int(v.size()), SQLITE_STATIC);
            if (sqlite3_step(put) != SQLITE_DONE)
                qFatal("bare write failed: %s", sqlite3_errmsg(db));
            sqlite3_reset(put);
        }
        if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("bare commit failed: %s", sqlite3_errmsg(db));
    }

    QHash<QString, QString> readAll()
    {
        QHash<QString, QString> entries;
        sqlite3_stmt* s;
        sqlite3_prepare_v2(db, "SELECT k, v FROM box", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            entries.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                             sqlite3_column_bytes(s, 0)),
                           QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(s, 1)), sqlite3_column_bytes(s, 1)));
        sqlite3_finalize(s);
        return entries;
    }
};

// As the application writes: each batch queued at once, then awaited until it is committed.
QCoro::Task<> writeOurs(SecureStore& store, int& next, int transactions, int perTransaction)
{
    for (int t = 0; t < transactions; ++t) {
        for (int i = 0; i < perTransaction; ++i, ++next)
            store.insert(data().keys[next % kEntries], data().values[next % kEntries]);
        co_await store.flush();
    }
}

// The store checkpoints its log in the background; the bare connection does so inside its
// commits. Ours counts until its checkpoint is done, so that it never runs into the other
// side's time.
void settle(SecureStore& store)
{
    while (store.checkpointing())
        QThread::usleep(50);
}

void fill(SecureStore& store)
{
    for (int i = 0; i < kEntries; ++i)
        store.insert(data().keys[i], data().values[i]);
    QCoro::waitFor(store.flush());
    settle(store);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int rounds = Bench::argValue(args, "--rounds", 15);
    const qsizetype onlyAt = args.indexOf("--only");
    const QString only = onlyAt >= 0 ? args.value(onlyAt + 1) : QString();
    for (const char* option : {"--rounds", "--only"})
        if (const qsizetype i = args.indexOf(option); i >= 0)
            args.remove(i, 2);
    const auto wanted = [&only](const char* part) { return only.isEmpty() || only == part; };
    const QString parent = args.value(0, QDir::currentPath());
    QTemporaryDir dir(QDir(parent).filePath("bench-store-XXXXXX"));
    if (!dir.isValid())
        qFatal("no temporary folder in %s", qPrintable(parent));
    const QString oursDir = dir.filePath("ours"), bareDir = dir.filePath("bare");
    QDir().mkpath(oursDir);
    QDir().mkpath(bareDir);
    std::printf("files in %s, %d rounds; each round runs both sides, the order alternating\n", qPrintable(dir.path()),
                rounds);

    // Rounds long enough to hold several of SQLite's checkpoints (one per 1,000 pages of log).
    using Bench::Comparison;
    constexpr int kSingles = 10'000, kBatches = 1000, kOpens = 1, kReads = 20'000;
    Comparison single("flushed writes, 1 per transaction", Comparison::Goal::FasterThan, 0.8, kSingles, "writes");
    Comparison hundred("flushed writes, 100 per transaction", Comparison::Goal::FasterThan, 0.8, kBatches * 100, "writes");
    Comparison opening("opening 10,000 entries", Comparison::Goal::FasterThan, 0.6, kOpens, "opens");
    Comparison reads("reads of single entries", Comparison::Goal::FasterThan, 1.0, kReads, "reads");

    {
        auto store = openStore(oursDir);
        BareSqlite bare(bareDir);
        fill(*store);
        bare.writeBatch(0, kEntries);
        int nextOurs = 0, nextBare = 0;
        for (int r = 0; r < rounds && wanted("writes"); ++r) {
            single.timeRound(r,
                             [&] {
                                 QCoro::waitFor(writeOurs(*store, nextOurs, kSingles, 1));
                                 settle(*store);
                             },
                             [&] {
                                 for (int t = 0; t < kSingles; ++t, ++nextBare)
                                     bare.writeBatch(nextBare, 1);
                             });
            hundred.timeRound(r,
                              [&] {
                                  QCoro::waitFor(writeOurs(*store, nextOurs, kBatches, 100));
                                  settle(*store);
                              },
                              [&] {
                                  for (int t = 0; t < kBatches; ++t, nextBare += 100)
                                      bare.writeBatch(nextBare, 100);
                              });
        }

        sqlite3_stmt* get;
        sqlite3_prepare_v2(bare.db, "SELECT v FROM box WHERE k = ?1", -1, &get, nullptr);
        qsizetype found = 0;
        for (int r = 0; r < rounds && wanted("reads"); ++r) {
            reads.timeRound(r,
                            [&] {
                                for (int i = 0; i < kReads; ++i)
                                    found += store->value(data().keys[(i * 7919) % kEntries])->size();
                            },
                            [&] {
                                for (int i = 0; i < kReads; ++i) {
                                    const QByteArray k = data().keys[(i * 7919) % kEntries].toUtf8();
                                    sqlite3_bind_text(get, 1, k.constData(), int(k.size()), SQLITE_STATIC);
                                    if (sqlite3_step(get) == SQLITE_ROW)
                                        found += QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(get, 0)),
                                                                   sqlite3_column_bytes(get, 0))
                                                     .size();
                                    sqlite3_reset(get);
                                }
                            });
        }
        sqlite3_finalize(get);
        if (found == 0 && wanted("reads"))
            qFatal("reads found nothing");
    }

    // Both files now hold the 10,000 entries; each open must hand them all back.
    for (int r = 0; r < rounds && wanted("open"); ++r) {
        opening.timeRound(r,
                          [&] {
                              for (int i = 0; i < kOpens; ++i) {
                                  auto store = openStore(oursDir);
                                  if (store->size() != kEntries
                                      || store->value(data().keys[kEntries - 1]) != data().values[kEntries - 1])
                                      qFatal("the store lost entries");
                              }
                          },
                          [&] {
                              for (int i = 0; i < kOpens; ++i) {
                                  BareSqlite bare(bareDir);
                                  const auto entries = bare.readAll();
                                  if (entries.size() != kEntries || entries.value(data().keys[kEntries - 1]) != data().values[kEntries - 1])
                                      qFatal("bare SQLite lost entries");
                              }
                          });
    }

    std::vector<const Comparison*> run;
    if (wanted("writes"))
        run.insert(run.end(), {&single, &hundred});
    if (wanted("open"))
        run.push_back(&opening);
    if (wanted("reads"))
        run.push_back(&reads);
    for (const Comparison* c : run)
        c->print("store", "bare SQLite");
    return Bench::summarize(run) ? 0 : 1;
}
