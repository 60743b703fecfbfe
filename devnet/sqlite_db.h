#pragma once

#include <QString>
#include <optional>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over SQLite: parameters are always bound, never spliced into the text.
class SqliteDb {
public:
    using Value = std::variant<std::nullptr_t, qint64, QString>;

    class Row {
    public:
        QString text(int column) const;
        std::optional<QString> optText(int column) const;
        qint64 integer(int column) const;

    private:
        friend class SqliteDb;
        explicit Row(sqlite3_stmt* stmt) : m_stmt(stmt) {}
        sqlite3_stmt* m_stmt;
    };

    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Throws TandrelError with SQLite's message.
    void open(const QString& path);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Runs one or more statements without parameters.
    void execScript(const char* sql);
    // Runs one statement; returns the number of changed rows.
    int exec(const char* sql, const std::vector<Value>& params = {});
    // Runs one query and calls `onRow` for each result row.
    template <typename F>
    void query(const char* sql, const std::vector<Value>& params, F onRow);
    qint64 lastInsertRowId() const;

    // BEGIN IMMEDIATE ... COMMIT, rolled back when the body throws.
    template <typename F>
    auto transaction(F body) -> decltype(body());

private:
    sqlite3_stmt* prepare(const char* sql, const std::vector<Value>& params);
    bool step(sqlite3_stmt* stmt); // true while a row is ready
    void finalize(sqlite3_stmt* stmt);
    [[noreturn]] void fail(const char* what) const;

    sqlite3* m_db = nullptr;
};

template <typename F>
void SqliteDb::query(const char* sql, const std::vector<Value>& params, F onRow)
{
    sqlite3_stmt* stmt = prepare(sql, params);
    try {
        while (step(stmt))
            onRow(Row(stmt));
    } catch (...) {
        finalize(stmt);
        throw;
    }
    finalize(stmt);
}

template <typename F>
auto SqliteDb::transaction(F body) -> decltype(body())
{
    execScript("BEGIN IMMEDIATE");
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            execScript("COMMIT");
        } else {
            auto result = body();
            execScript("COMMIT");
            return result;
        }
    } catch (...) {
        execScript("ROLLBACK");
        throw;
    }
}
