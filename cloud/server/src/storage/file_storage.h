#pragma once

// File storage: uploaded objects addressed by paths such as "acme.com/avatars/u1.png".
//
// Invariants:
//   - No client text ever names a file. An object's bytes live in <dataDir>/objects/<random id>,
//     and the object's path is only a key of the metadata table (<dataDir>/storage.db). Paths
//     reach this class as cloud::Path, whose segments are validated on parsing, so the table
//     holds only valid paths; the file names are chosen here alone.
//   - Every row of the table names a file that is complete and durable: put() fsyncs the bytes
//     and the folder entry before the transaction that points the row at the file commits. A
//     put that fails at any step leaves the row, and so the previous object, as it was.
//   - A replaced object's file is deleted only kRetireDelay after the replacement, so that a
//     download that looked the object up just before can still open it. Files that no row names
//     (left by a crash, or retired when the server stopped) are removed when the storage opens.
//   - An object's download token is made at its first upload and kept when it is replaced, so
//     that addresses already handed out keep working.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kovrel/cloud/path.h"
#include "kovrel/cloud/value.h"

namespace kovrel::server {

namespace sqlite {
class Database;
class Statement;
class Run;
}  // namespace sqlite

struct StoredObject {
  cloud::Path path;
  std::int64_t size = 0;
  std::string contentType;
  cloud::Timestamp updated;
  std::string downloadToken;
  std::string file;  // where the bytes are, chosen by the storage
};

// How FileStorage::put() stores one object.
struct PutOptions {
  // Refuse (already-exists) rather than replace an object at the path; decided atomically with
  // the write, so of two such uploads to one path only one is stored.
  bool createOnly = false;
  // A smaller limit than maxObjectBytes() for this object; 0: maxObjectBytes().
  std::size_t maxBytes = 0;
};

class FileStorage {
 public:
  static constexpr std::size_t kDefaultMaxObjectBytes = std::size_t{100} << 20;
  static constexpr const char* kDefaultContentType = "application/octet-stream";
  static constexpr std::chrono::seconds kRetireDelay{60};

  // Opens (creating when missing) <dataDir>/storage.db, <dataDir>/objects/ and <dataDir>/tmp/.
  // Throws std::runtime_error when it cannot.
  explicit FileStorage(std::string dataDir, std::size_t maxObjectBytes = kDefaultMaxObjectBytes);
  ~FileStorage();

  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;

  std::size_t maxObjectBytes() const { return _maxObjectBytes; }
  // Where uploads wait before put() takes them: on the same file system as the objects, so that
  // taking one is a rename.
  const std::string& tempDir() const { return _tempDir; }

  // Makes the bytes in `uploadFile` the object at `path`, replacing any object there atomically.
  // The upload file is taken either way: moved into the storage on success, removed on failure.
  // `contentType` must already be normalised (see normalizeContentType). Throws cloud::Error:
  // invalid-argument for the root path, resource-exhausted when the file is larger than the
  // limit, already-exists for a create-only put that finds an object; std::runtime_error for a
  // failure of the disk or the database.
  StoredObject put(const cloud::Path& path, const std::string& uploadFile, const std::string& contentType,
                   PutOptions options = {});
  // The same for bytes in memory (written to a temporary file first).
  StoredObject putBytes(const cloud::Path& path, std::string_view bytes, const std::string& contentType,
                        PutOptions options = {});

  std::optional<StoredObject> find(const cloud::Path& path);

  // The object when `token` is its download token; nullopt for a missing object and a wrong token
  // alike. The token is compared in constant time.
  std::optional<StoredObject> findForDownload(const cloud::Path& path, std::string_view token);

  struct Listing {
    std::vector<StoredObject> items;   // objects directly in the folder, by path
    std::vector<cloud::Path> prefixes;  // folders directly in the folder that hold objects, by path
  };
  // `folder` may be the root.
  Listing list(const cloud::Path& folder);

  // Deletes the object at `path`; false when there is none. Its bytes go kRetireDelay later.
  bool remove(const cloud::Path& path);

  // Visits every object's path and size, then tells `observer` of every later change of an
  // object's size (0: no object) once it is committed, under the storage's lock, so in the order
  // of the changes; both under one hold of the lock, so no change is missed or counted twice.
  using SizeObserver = std::function<void(const cloud::Path& path, std::int64_t before, std::int64_t after)>;
  void followSizes(const std::function<void(const cloud::Path& path, std::int64_t size)>& visit,
                   SizeObserver observer);

 private:
  std::string newObjectFile() const;
  void retire(std::string file);
  void deleteExpiredRetired();
  void removeUnreferencedFiles();
  StoredObject readRow(const sqlite::Run& row) const;

  std::string _dataDir;
  std::string _objectsDir;
  std::string _tempDir;
  std::size_t _maxObjectBytes;

  std::mutex _mutex;  // guards the connection, its statements and _retired
  std::unique_ptr<sqlite::Database> _db;
  std::unique_ptr<sqlite::Statement> _select;
  std::unique_ptr<sqlite::Statement> _upsert;
  std::unique_ptr<sqlite::Statement> _firstAfter;
  std::unique_ptr<sqlite::Statement> _firstFrom;
  SizeObserver _sizeObserver;

  struct Retired {
    std::string file;
    std::chrono::steady_clock::time_point deleteAfter;
  };
  std::deque<Retired> _retired;
};

// Checks a Content-Type header value and returns it trimmed, with its type and subtype in lower
// case; an empty or absent value becomes application/octet-stream. Throws
// cloud::Error(invalid-argument) for anything but `type/subtype` with optional `; name=value`
// parameters made of HTTP token characters (or a quoted value), at most kMaxContentTypeBytes.
inline constexpr std::size_t kMaxContentTypeBytes = 200;
std::string normalizeContentType(std::string_view value);

// "a b/c.png" -> "a%20b/c.png": each segment percent-encoded (all but [A-Za-z0-9._~-]), joined
// by "/".
std::string percentEncodePath(const cloud::Path& path);

// A Content-Disposition value that shows the file inline under the object's last segment: an
// ASCII fallback name plus the exact name in RFC 8187 form.
std::string inlineContentDisposition(const cloud::Path& path);

}  // namespace kovrel::server
