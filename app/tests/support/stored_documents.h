#pragma once

// The documents the server stored in one collection, read straight from its data folder as the
// operators' commands read it (the store is in WAL mode, so a read-only look is safe while the
// server runs). For records that no client may read back, such as the registration entries, whose
// readers are the server's functions: a test sees them whole, as those peers do.

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "kovrel/cloud/value.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::app::testing {

// Document id to fields, for the collection at `collection` ("users", "acme.com/users/uids").
inline std::map<std::string, cloud::Map> storedDocuments(const std::filesystem::path& dataDir,
                                                         const std::string& collection) {
  sqlite3* raw = nullptr;
  const std::string file = (dataDir / "documents.db").string();
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    throw std::runtime_error("cannot open " + file);
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  sqlite3_stmt* rawStatement = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT doc_id, data FROM documents WHERE parent = ?1", -1, &rawStatement,
                         nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(rawStatement, sqlite3_finalize);
  sqlite3_bind_text(statement.get(), 1, collection.c_str(), -1, SQLITE_TRANSIENT);
  std::map<std::string, cloud::Map> documents;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    const std::string id(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement.get(), 1));
    const std::span<const std::uint8_t> data(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 1)));
    documents[id] = cloud::wire::decodeFields(nlohmann::json::from_msgpack(data.begin(), data.end()));
  }
  return documents;
}

}  // namespace kovrel::app::testing
