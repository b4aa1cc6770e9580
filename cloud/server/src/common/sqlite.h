#pragma once

// The one RAII layer over the SQLite C API that every SQLite database of the server uses: the
// document store, the account store, file storage metadata and device tokens.
//
// Statements are prepared once and kept (prepare-once, run many: the document store's hot path);
// values only ever reach SQL through bindings, never through the SQL text. Every failure throws
// cloud::Error: `unavailable` when retrying may succeed (busy, locked, disk full, I/O, cannot
// open), `internal` otherwise, with a message naming the database, what failed and SQLite's reason.
// A Database is used by one thread at a time (it is opened without SQLite's own mutex).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kovrel::server::sqlite {

struct Options {
  // How failures name the database ("Document store", "Account store", ...).
  std::string name = "Database";
  bool create = true;          // create the file when it is missing
  const char* vfs = nullptr;   // SQLite's default VFS when null
  int busyTimeoutMs = 5000;    // how long a statement waits for another connection's lock
};

class Database {
 public:
  Database(std::string file, Options options);
  ~Database();

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs fixed SQL text, one statement or several.
  void exec(const char* sql);
  // Runs one fixed statement once and returns the first column of its first row as text ("" when
  // it answers none): a pragma's answer.
  std::string firstText(const char* sql);
  // WAL mode with synchronous=FULL, so that a committed transaction survives a power cut. Throws
  // when the file system does not allow WAL mode.
  void useDurableWal();

  bool inTransaction() const;
  sqlite3* handle() const { return _db; }
  const std::string& file() const { return _file; }

  // Throws the error for SQLite's result code `rc` of `what`.
  [[noreturn]] void fail(int rc, std::string_view what) const;

 private:
  std::string _file;
  Options _options;
  sqlite3* _db = nullptr;
};

// A prepared statement, kept for the life of its database and reused. A default-constructed one
// holds none yet (for caches that prepare on first use).
class Statement {
 public:
  Statement() = default;
  Statement(Database& db, std::string_view sql);
  ~Statement();

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;

  bool prepared() const { return _stmt != nullptr; }

 private:
  friend class Run;
  Database* _db = nullptr;
  sqlite3_stmt* _stmt = nullptr;
};

// One use of a prepared statement: bind, step, read. The statement is reset and its bindings
// cleared when the Run ends, so no read transaction stays open between uses (an open one would
// hold back WAL checkpoints and hide later commits). Text and blob columns stay valid until the
// next step or the Run's end.
class Run {
 public:
  explicit Run(Statement& statement) : _statement(statement) {}
  ~Run();

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Parameters are numbered from 1. The bound bytes are copied.
  Run& bind(int index, std::string_view text);
  Run& bind(int index, std::int64_t value);
  Run& bind(int index, std::span<const std::uint8_t> bytes);
  Run& bindNull(int index);

  // True while a row is ready; false once the statement is done.
  bool next();
  // Steps to the end; the number of rows the statement changed.
  int execute();

  // Columns are numbered from 0.
  std::int64_t integer(int column) const;
  std::string_view text(int column) const;
  std::span<const std::uint8_t> blob(int column) const;

 private:
  void check(int rc, std::string_view what) const;

  Statement& _statement;
};

// BEGIN IMMEDIATE on construction (the write lock at once, so the transaction never fails half-way
// on a lock); rolls back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  Database& _db;
  bool _done = false;
};

}  // namespace kovrel::server::sqlite
