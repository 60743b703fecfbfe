// The sealed store next to the same work on bare SQLite (no sealing, no in-memory map):
// writes until they are on disk, reads, and opening a box of 10,000 entries.
#include "bench/ratio_reporter.h"
#include "core/store/secure_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

const QByteArray kKey(32, '\x5a');
constexpr int kEntries = 10'000;

QString valueFor(int i)
{
    // Store values are mostly base64 JSON records of a few hundred bytes.
    return QString("eyJ0YW5kcmVsSUQiOiJuZXQtJTEiLCJkZXZpY2VJRCI6ImRldmljZS0lMSJ9 %1 ").arg(i).repeated(4);
}

std::unique_ptr<SecureStore> openStore(const QString& folder)
{
    return std::move(QCoro::waitFor(SecureStore::open(folder, kKey)).store);
}

struct BareSqlite {
    sqlite3* db = nullptr;
    explicit BareSqlite(const QString& folder)
    {
        sqlite3_open(QDir(folder).filePath("bare.db").toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE IF NOT EXISTS box (k TEXT PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr);
    }
    ~BareSqlite() { sqlite3_close(db); }
    // The same batching the store's writer does: everything queued in one transaction.
    void writeBatch(int first, int count)
    {
        sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        sqlite3_stmt* s;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO box (k, v) VALUES (?1, ?2)", -1, &s, nullptr);
        for (int i = first; i < first + count; ++i) {
            QByteArray k = QString("key%1").arg(i).toUtf8();
            QByteArray v = valueFor(i).toUtf8();
            sqlite3_bind_text(s, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(s, 2, v.constData(), int(v.size()), SQLITE_TRANSIENT);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    }
};

// Writes, counted once they are committed to the file.
void StoreWrites_ours(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = openStore(dir.path());
    const int batch = int(state.range(0));
    int next = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i, ++next)
            store->insert(QString("key%1").arg(next % kEntries), valueFor(next));
        QCoro::waitFor(store->flush());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void StoreWrites_baseline(benchmark::State& state)
{
    QTemporaryDir dir;
    BareSqlite bare(dir.path());
    const int batch = int(state.range(0));
    int next = 0;
    for (auto _ : state) {
        bare.writeBatch(next % kEntries, batch);
        next += batch;
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void StoreReads_ours(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = openStore(dir.path());
    for (int i = 0; i < kEntries; ++i)
        store->insert(QString("key%1").arg(i), valueFor(i));
    QCoro::waitFor(store->flush());
    int i = 0;
    for (auto _ : state) {
        auto v = store->value(QString("key%1").arg(i++ % kEntries));
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

void StoreReads_baseline(benchmark::State& state)
{
    QTemporaryDir dir;
    BareSqlite bare(dir.path());
    bare.writeBatch(0, kEntries);
    sqlite3_stmt* s;
    sqlite3_prepare_v2(bare.db, "SELECT v FROM box WHERE k = ?1", -1, &s, nullptr);
    int i = 0;
    for (auto _ : state) {
        QByteArray k = QString("key%1").arg(i++ % kEntries).toUtf8();
        sqlite3_bind_text(s, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
        sqlite3_step(s);
        QString v = QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
        benchmark::DoNotOptimize(v);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations());
}

// Opening a box of 10,000 entries: ours checks the file and opens every sealed value.
void StoreOpen10k_ours(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        auto store = openStore(dir.path());
        for (int i = 0; i < kEntries; ++i)
            store->insert(QString("key%1").arg(i), valueFor(i));
        QCoro::waitFor(store->flush());
    }
    for (auto _ : state) {
        auto store = openStore(dir.path());
        if (store->size() != kEntries)
            state.SkipWithError("entries lost");
    }
    state.SetItemsProcessed(state.iterations());
}

void StoreOpen10k_baseline(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        BareSqlite bare(dir.path());
        bare.writeBatch(0, kEntries);
    }
    for (auto _ : state) {
        BareSqlite bare(dir.path());
        QHash<QString, QString> entries;
        sqlite3_stmt* s;
        sqlite3_prepare_v2(bare.db, "SELECT k, v FROM box", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            entries.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
                           QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(s, 1)), sqlite3_column_bytes(s, 1)));
        sqlite3_finalize(s);
        if (entries.size() != kEntries)
            state.SkipWithError("entries lost");
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(StoreWrites_ours)->Name("StoreWritesFlushed/ours")->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StoreWrites_baseline)->Name("StoreWritesFlushed/baseline")->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StoreReads_ours)->Name("StoreReads/ours");
BENCHMARK(StoreReads_baseline)->Name("StoreReads/baseline");
BENCHMARK(StoreOpen10k_ours)->Name("StoreOpen10k/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreOpen10k_baseline)->Name("StoreOpen10k/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
