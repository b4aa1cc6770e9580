/*
 * Wraps SQLite's C interface in owning objects that turn its result codes into cloud::Error. A
 * Database owns the connection, a Statement a prepared statement on it, and a Run one execution of
 * that statement: bind, step, read columns, then reset on destruction. A Transaction rolls back
 * unless it was committed. Lifetimes must nest: a Run ends before its Statement, and a Statement
 * before its Database.
 */
#include "common/sqlite.h"

#include <sqlite3.h>

#include <utility>

#include "common/sqlite_page_cache.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server::sqlite {

namespace {

// SQLITE_TRANSIENT without the old-style cast of its macro: SQLite copies the bound bytes.
const sqlite3_destructor_type kTransient = reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));

// Failures that may pass when the operation is tried again later.
bool isTransient(int rc) {
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL || primary == SQLITE_IOERR ||
         primary == SQLITE_CANTOPEN;
}

[[noreturn]] void throwFailure(const std::string& name, int rc, std::string_view what, std::string_view reason,
                               int systemErrno) {
  std::string message = name + ": " + std::string(what) + ": " + std::string(reason);
  // An errno of 0 means the system reported nothing, so it is left out.
  if (systemErrno != 0) message += " (errno " + std::to_string(systemErrno) + ")";
  throw cloud::Error(isTransient(rc) ? cloud::code::kUnavailable : cloud::code::kInternal, message);
}

}  // namespace

Database::Database(std::string file, Options options) : _file(std::move(file)), _options(std::move(options)) {
  installPageCache();
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
  // the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (_options.create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(_file.c_str(), &_db, flags, _options.vfs);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; it
    // is null when SQLite could not allocate one. The text is copied before the close invalidates
    // it.
    const std::string reason = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
    sqlite3_close(_db);
    _db = nullptr;
    throwFailure(_options.name, rc, "cannot open " + _file, reason, 0);
  }
  sqlite3_extended_result_codes(_db, 1);
  sqlite3_busy_timeout(_db, _options.busyTimeoutMs);
}

Database::~Database() { sqlite3_close(_db); }

void Database::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(_db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // SQLite allocated the message, so it is copied and freed before the throw.
    const std::string reason = message ? message : sqlite3_errmsg(_db);
    sqlite3_free(message);
    throwFailure(_options.name, rc, sql, reason, sqlite3_system_errno(_db));
  }
}

std::string Database::firstText(const char* sql) {
  Statement statement(*this, sql);
  Run run(statement);  // reset before `statement` finalizes it
  std::string first;
  if (run.next()) {
    // Copied because the view does not outlive the next step, which execute() takes to run the
    // statement to its end. Without a row the result stays empty.
    first = run.text(0);
    run.execute();
  }
  return first;
}

void Database::useDurableWal() {
  // SQLite answers with the mode now in effect instead of failing when it cannot switch, so the
  // answer has to be compared.
  const auto mode = firstText("PRAGMA journal_mode=WAL");
  if (mode != "wal") {
    throw cloud::Error(cloud::code::kInternal, _options.name + ": " + _file +
                                                   ": the file system does not allow WAL mode (journal mode " + mode +
                                                   ")");
  }
  // In WAL mode, FULL syncs the log at each commit, so a committed transaction survives a power
  // cut; NORMAL would not promise that.
  exec("PRAGMA synchronous=FULL");
}

bool Database::inTransaction() const { return sqlite3_get_autocommit(_db) == 0; }

// Reads the connection's latest error, so it must be called before anything else uses the
// connection.
void Database::fail(int rc, std::string_view what) const {
  throwFailure(_options.name, rc, what, sqlite3_errmsg(_db), sqlite3_system_errno(_db));
}

Statement::Statement(Database& db, std::string_view sql) : _db(&db) {
  // The length is passed, so the text needs no terminating NUL. PERSISTENT tells SQLite that the
  // statement will be kept and reused.
  const int rc = sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &_stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(_stmt);
    _stmt = nullptr;
    db.fail(rc, sql);
  }
}

Statement::~Statement() { sqlite3_finalize(_stmt); }

// The source is left with null pointers; finalizing a null statement does nothing, so its
// destructor is harmless.
Statement::Statement(Statement&& other) noexcept
    : _db(std::exchange(other._db, nullptr)), _stmt(std::exchange(other._stmt, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(_stmt);
    _db = std::exchange(other._db, nullptr);
    _stmt = std::exchange(other._stmt, nullptr);
  }
  return *this;
}

Run::~Run() {
  sqlite3_reset(_statement._stmt);
  // A reset alone keeps the bound values, which the next Run would then inherit for any parameter
  // it does not bind.
  sqlite3_clear_bindings(_statement._stmt);
}

void Run::check(int rc, std::string_view what) const {
  if (rc != SQLITE_OK) _statement._db->fail(rc, what);
}

Run& Run::bind(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty view is empty text.
  const char* data = text.data() ? text.data() : "";
  check(sqlite3_bind_text64(_statement._stmt, index, data, text.size(), kTransient, SQLITE_UTF8), "bind");
  return *this;
}

Run& Run::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(_statement._stmt, index, value), "bind");
  return *this;
}

Run& Run::bind(int index, std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kNone = 0;  // as for text: an empty span is an empty blob, not NULL
  const std::uint8_t* data = bytes.data() ? bytes.data() : &kNone;
  check(sqlite3_bind_blob64(_statement._stmt, index, data, bytes.size(), kTransient), "bind");
  return *this;
}

Run& Run::bindNull(int index) {
  check(sqlite3_bind_null(_statement._stmt, index), "bind");
  return *this;
}

bool Run::next() {
  const int rc = sqlite3_step(_statement._stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Busy, constraint and other failures all end here, with the statement's SQL as the context.
  _statement._db->fail(rc, sqlite3_sql(_statement._stmt));
}

int Run::execute() {
  while (next()) {
  }
  // Counts the rows of the latest INSERT, UPDATE or DELETE on the connection; a SELECT leaves the
  // earlier count in place.
  return sqlite3_changes(_statement._db->handle());
}

std::int64_t Run::integer(int column) const { return sqlite3_column_int64(_statement._stmt, column); }

std::string_view Run::text(int column) const {
  const auto* data = sqlite3_column_text(_statement._stmt, column);
  // The size is asked for after the text, because sqlite3_column_text may convert the value and
  // change its length. The view is valid only until the next step or reset.
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(_statement._stmt, column));
  return data ? std::string_view(reinterpret_cast<const char*>(data), size) : std::string_view();
}

std::span<const std::uint8_t> Run::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(_statement._stmt, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(_statement._stmt, column));
  // SQLite returns null for a zero-length blob as well as for NULL, so both read as an empty span.
  return data ? std::span<const std::uint8_t>(data, size) : std::span<const std::uint8_t>();
}

// IMMEDIATE takes the write lock now, so a competing writer shows up here and not at the first
// write halfway through.
Transaction::Transaction(Database& db) : _db(db) { _db.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (_done || !_db.inTransaction()) return;  // SQLite has rolled back itself after some failures
  char* message = nullptr;
  // Called directly and not through exec(), which throws: an exception leaving a destructor would
  // end the program.
  sqlite3_exec(_db.handle(), "ROLLBACK", nullptr, nullptr, &message);
  sqlite3_free(message);
}

void Transaction::commit() {
  _db.exec("COMMIT");
  // Set only after COMMIT succeeded; if it throws with the transaction still open, the destructor
  // rolls back.
  _done = true;
}

}  // namespace kovrel::server::sqlite
