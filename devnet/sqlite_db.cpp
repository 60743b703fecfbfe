/*
 * Wraps one SQLite connection. Open sets it up, prepare binds the parameters, and step and
 * finalize drive a statement. Exec and the header's query and transaction templates are built on
 * these, finalizing statements on every path and turning each SQLite error into a TandrelError
 * through fail.
 */
#include "devnet/sqlite_db.h"

#include "core/common/error.h"

#include <sqlite3.h>

SqliteDb::~SqliteDb() { close(); }

void SqliteDb::open(const QString& path)
{
    // Reopening closes the previous handle first, so it is not leaked.
    close();
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails; a null handle has no message to
        // read, and close releases a non-null one.
        QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString("out of memory");
        close();
        throw TandrelError(QString("Cannot open %1: %2").arg(path, message));
    }
    // The command-line tools write while a server runs on the same file.
    sqlite3_busy_timeout(m_db, 5000);
}

void SqliteDb::close()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void SqliteDb::fail(const char* what) const
{
    throw TandrelError(QString("%1: %2").arg(what, m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : "closed"));
}

void SqliteDb::execScript(const char* sql)
{
    if (!m_db)
        throw TandrelError("Database not open");
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        QString message = QString::fromUtf8(error ? error : "unknown error");
        sqlite3_free(error);
        throw TandrelError("Database error: " + message);
    }
}

sqlite3_stmt* SqliteDb::prepare(const char* sql, const std::vector<Value>& params)
{
    if (!m_db)
        throw TandrelError("Database not open");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        fail("Database error");
    for (size_t i = 0; i < params.size(); ++i) {
        int index = int(i) + 1;
        int rc = SQLITE_OK;
        if (std::holds_alternative<qint64>(params[i])) {
            rc = sqlite3_bind_int64(stmt, index, std::get<qint64>(params[i]));
        } else if (std::holds_alternative<QString>(params[i])) {
            QByteArray utf8 = std::get<QString>(params[i]).toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text, because utf8 is destroyed at the end of
            // this iteration.
            rc = sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(stmt, index);
        }
        if (rc != SQLITE_OK) {
            // The statement is finalized before fail throws, so it does not leak.
            sqlite3_finalize(stmt);
            fail("Database error");
        }
    }
    return stmt;
}

bool SqliteDb::step(sqlite3_stmt* stmt)
{
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // fail is [[noreturn]], so no return value follows it.
    fail("Database error");
}

void SqliteDb::finalize(sqlite3_stmt* stmt) { sqlite3_finalize(stmt); }

int SqliteDb::exec(const char* sql, const std::vector<Value>& params)
{
    sqlite3_stmt* stmt = prepare(sql, params);
    try {
        while (step(stmt)) {
        }
    } catch (...) {
        finalize(stmt);
        throw;
    }
    finalize(stmt);
    // Counts the rows changed by this statement only, read after finalize.
    return sqlite3_changes(m_db);
}

qint64 SqliteDb::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

QString SqliteDb::Row::text(int column) const
{
    auto* p = sqlite3_column_text(m_stmt, column);
    // A NULL column yields a null QString, and the byte count keeps text with embedded NUL bytes
    // whole.
    return p ? QString::fromUtf8(reinterpret_cast<const char*>(p), sqlite3_column_bytes(m_stmt, column)) : QString();
}

std::optional<QString> SqliteDb::Row::optText(int column) const
{
    // Tells NULL apart from empty text, which text() would both report as empty.
    if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

// SQLite turns NULL into 0 here.
qint64 SqliteDb::Row::integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
