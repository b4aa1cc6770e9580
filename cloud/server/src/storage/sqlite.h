#pragma once

// A thin RAII layer over the SQLite C API for the server's small side databases (file storage
// metadata, device tokens). Every failure throws std::runtime_error naming the file and SQLite's
// reason; nothing here ever formats a bound value into SQL text.

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kovrel::server::sqlite {

class Database {
 public:
  // Opens (creating when missing) `file` in WAL mode with synchronous=FULL, so that a committed
  // transaction survives a power cut, and a busy timeout so that an operator's command running
  // beside the server waits instead of failing.
  explicit Database(std::string file);
  ~Database();

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const char* sql);
  sqlite3* handle() const { return _db; }
  const std::string& file() const { return _file; }

  [[noreturn]] void fail(const char* what) const;

 private:
  std::string _file;
  sqlite3* _db = nullptr;
};

// A prepared statement, kept for the life of its database and reused.
class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();

  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Resets the statement when the scope ends, so that no read transaction stays open between
  // uses (an open one would hold back WAL checkpoints).
  class Use {
   public:
    explicit Use(Statement& statement) : _statement(statement) {}
    ~Use() { _statement.reset(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    Statement& _statement;
  };

  // Parameters are numbered from 1.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  // True while a row is available; false once the statement is done.
  bool step();
  void reset();

  // Columns are numbered from 0.
  std::string text(int column) const;
  std::int64_t integer(int column) const;

 private:
  Database& _db;
  sqlite3_stmt* _statement = nullptr;
};

// BEGIN IMMEDIATE on construction; rolls back on destruction unless committed.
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
