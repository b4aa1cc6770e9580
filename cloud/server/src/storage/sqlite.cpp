/*
 * Runs SQL through one connection, which statements and transactions refer to, so the Database
 * must outlive them. A caller binds parameters, steps through the rows, reads columns and resets
 * the statement before binding again. The connection is opened without SQLite's own mutex, so
 * callers must serialise its use across threads.
 */
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <stdexcept>

namespace kovrel::server::sqlite {

namespace {
constexpr int kBusyTimeoutMs = 10'000;
}

Database::Database(std::string file) : _file(std::move(file)) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(_file.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
    std::string reason = _db ? sqlite3_errmsg(_db) : "out of memory";
    // A failed open can still leave a handle to close; its message is copied first because closing
    // frees it.
    sqlite3_close(_db);
    _db = nullptr;
    throw std::runtime_error("cannot open " + _file + ": " + reason);
  }
  sqlite3_busy_timeout(_db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(_db, 1);
  // The destructor does not run when a constructor throws, so the connection is closed here.
  try {
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
  } catch (...) {
    sqlite3_close(_db);
    _db = nullptr;
    throw;
  }
}

Database::~Database() { sqlite3_close(_db); }

void Database::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : sqlite3_errmsg(_db);
    sqlite3_free(message);
    throw std::runtime_error(_file + ": " + reason);
  }
}

void Database::fail(const char* what) const {
  throw std::runtime_error(_file + ": " + what + ": " + sqlite3_errmsg(_db));
}

Statement::Statement(Database& db, std::string_view sql) : _db(db) {
  if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &_statement,
                         nullptr) != SQLITE_OK) {
    db.fail("prepare");
  }
}

Statement::~Statement() { sqlite3_finalize(_statement); }

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step().
  if (sqlite3_bind_text(_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    _db.fail("bind");
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(_statement, index, value) != SQLITE_OK) _db.fail("bind");
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(_statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  _db.fail("step");
}

void Statement::reset() {
  // The result is ignored: it only repeats the error of the last step(). Bindings survive a reset,
  // hence the separate clear.
  sqlite3_reset(_statement);
  sqlite3_clear_bindings(_statement);
}

std::string Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(_statement, column);
  // Asked after the text call, so it counts the bytes of the UTF-8 form; a NULL column yields an
  // empty string.
  const int size = sqlite3_column_bytes(_statement, column);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)) : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(_statement, column); }

Transaction::Transaction(Database& db) : _db(db) { _db.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (_done) return;
  char* message = nullptr;
  // A destructor must not throw, so a failed rollback is ignored.
  sqlite3_exec(_db.handle(), "ROLLBACK", nullptr, nullptr, &message);
  sqlite3_free(message);
}

void Transaction::commit() {
  _db.exec("COMMIT");
  // Reached only if COMMIT succeeded; otherwise the destructor still rolls back.
  _done = true;
}

}  // namespace kovrel::server::sqlite
