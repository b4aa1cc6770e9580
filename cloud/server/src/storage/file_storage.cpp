/*
 * Keeps each object's bytes in a file with a random name and its metadata in an SQLite row keyed
 * by the object's path. An upload is first checked, synced and moved into the objects folder
 * without the lock; only then, under the mutex, does a transaction point the row at the new file,
 * so readers see either the old object or the complete new one. Lookups and listings work from the
 * rows alone and hand back the file's location. The file of a replaced or removed object waits in
 * a queue that later writes drain, and the constructor sweeps whatever no row names. The free
 * functions prepare content types and header values.
 */
#include "storage/file_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unordered_set>

#include "common/random_token.h"
#include "common/sqlite.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDatabaseFile = "storage.db";
constexpr const char* kObjectsFolder = "objects";
constexpr const char* kTempFolder = "tmp";
constexpr std::size_t kObjectIdBytes = 16;
constexpr std::size_t kDownloadTokenBytes = 32;

// Text keys compare byte by byte under SQLite's default collation, and list() depends on that
// order for its range bounds. Without a rowid the table is stored in path order, so finding the
// next path is a single tree search. The file column holds the bare name, not a full path, and
// updated is in microseconds.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS objects (
  path         TEXT PRIMARY KEY,
  file         TEXT NOT NULL,
  size         INTEGER NOT NULL,
  content_type TEXT NOT NULL,
  updated      INTEGER NOT NULL,
  token        TEXT NOT NULL
) WITHOUT ROWID;
)sql";

// readRow() reads these columns by position and put() binds its parameters in the same order, so a
// change here must be made in both.
constexpr const char* kColumns = "path, file, size, content_type, updated, token";

// Reads errno, so nothing that may change it can run between the failing call and this one.
[[noreturn]] void failErrno(const std::string& what, const std::string& file) {
  throw std::runtime_error(what + " " + file + ": " + std::strerror(errno));
}

// Makes the file's bytes durable. fsync through a read-only descriptor is enough on Linux.
void syncFile(const std::string& file, int flags = O_RDONLY) {
  const int fd = ::open(file.c_str(), flags | O_CLOEXEC);
  if (fd < 0) failErrno("cannot open", file);
  const int rc = ::fsync(fd);
  // close() may overwrite errno, and the message below has to give the reason fsync failed.
  const int savedErrno = errno;
  ::close(fd);
  errno = savedErrno;
  if (rc != 0) failErrno("cannot sync", file);
}

// Makes the folder's entries (a rename into it) durable.
void syncFolder(const std::string& folder) { syncFile(folder, O_RDONLY | O_DIRECTORY); }

// The error_code overload reports failure without throwing. That matters because put()'s guards
// call this from destructors, where an exception during unwinding would end the process.
void removeQuietly(const std::string& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a NUL byte has to be excluded
  // explicitly.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void appendPercentEncoded(std::string& out, std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and index before kHex. As
    // unsigned, 0xC3 gives kHex[12] and kHex[3], so "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

[[noreturn]] void invalidContentType(const std::string& why) {
  throw cloud::Error(cloud::code::kInvalidArgument, "Invalid Content-Type: " + why + ".");
}

}  // namespace

// ---- content types and names --------------------------------------------------------------

std::string normalizeContentType(std::string_view value) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);
  if (value.empty()) return FileStorage::kDefaultContentType;
  if (value.size() > kMaxContentTypeBytes) invalidContentType("longer than 200 bytes");

  std::size_t i = 0;
  auto token = [&](const char* what) {
    const std::size_t start = i;
    while (i < value.size() && isTokenChar(static_cast<unsigned char>(value[i]))) ++i;
    // An empty token is an error, so "text/", "text/html;" and "text/html; charset=" are all
    // refused.
    if (i == start) invalidContentType(std::string("expected ") + what);
    return value.substr(start, i - start);
  };
  auto skipSpace = [&] {
    while (i < value.size() && isSpace(value[i])) ++i;
  };

  std::string normalized;
  for (char c : token("a type")) normalized += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (i >= value.size() || value[i] != '/') invalidContentType("expected \"type/subtype\"");
  normalized += value[i++];
  for (char c : token("a subtype")) normalized += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);

  // Parameters: `; name=value`, where value is a token or a quoted string of visible ASCII.
  const std::size_t parametersStart = i;
  while (true) {
    skipSpace();
    if (i == value.size()) break;
    if (value[i] != ';') invalidContentType("unexpected character after the subtype");
    ++i;
    skipSpace();
    token("a parameter name");
    if (i >= value.size() || value[i] != '=') invalidContentType("expected \"=\" after a parameter name");
    ++i;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        // A backslash escapes the next character, so an escaped quote does not close the string. A
        // backslash at the very end leaves closed false and is reported as unterminated.
        if (c == '\\') {
          ++i;
          if (i == value.size()) break;
        }
        const auto quoted = static_cast<unsigned char>(value[i]);
        if (quoted != '\t' && (quoted < 0x20 || quoted >= 0x7F)) invalidContentType("control or non-ASCII character");
        ++i;
      }
      if (!closed) invalidContentType("unterminated quoted parameter value");
    } else {
      token("a parameter value");
    }
  }
  normalized += value.substr(parametersStart);
  return normalized;
}

std::string percentEncodePath(const cloud::Path& path) {
  std::string out;
  for (const auto& segment : path.segments()) {
    if (!out.empty()) out += '/';
    appendPercentEncoded(out, segment, isUnreserved);
  }
  return out;
}

std::string inlineContentDisposition(const cloud::Path& path) {
  const std::string name = path.isRoot() ? std::string("file") : path.id();
  // The quoted fallback keeps only characters that no client can misread; the exact name,
  // including any non-ASCII text, goes in filename*.
  std::string fallback;
  // Works by bytes, so the two-byte "é" in "é.png" gives "__.png" here and "%C3%A9.png" in
  // filename*. Quotes and backslashes also become '_', so the name cannot end the quoted string
  // early.
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    fallback += (isUnreserved(c) || c == ' ' || c == '(' || c == ')') ? ch : '_';
  }
  std::string value = "inline; filename=\"" + fallback + "\"; filename*=UTF-8''";
  // These are the characters RFC 8187 allows unencoded. The percent sign, the apostrophe and '*'
  // are left out because they have a meaning in the filename* syntax.
  appendPercentEncoded(value, name, [](unsigned char c) {
    return isUnreserved(c) || (c != '\0' && std::strchr("!#$&+^`|", c) != nullptr);
  });
  return value;
}

// ---- the storage ------------------------------------------------------------------------------

FileStorage::FileStorage(std::string dataDir, std::size_t maxObjectBytes)
    : _dataDir(std::move(dataDir)),
      _objectsDir(_dataDir + "/" + kObjectsFolder),
      _tempDir(_dataDir + "/" + kTempFolder),
      _maxObjectBytes(maxObjectBytes) {
  // SQLite creates a missing database file but not its folder, so the folders come first; this
  // call also makes the data folder as a parent.
  fs::create_directories(_objectsDir);
  fs::create_directories(_tempDir);
  _db = std::make_unique<sqlite::Database>(_dataDir + "/" + kDatabaseFile, sqlite::Options{.name = "File storage"});
  _db->useDurableWal();
  _db->exec("PRAGMA foreign_keys=ON");
  // The statements below are prepared against this table, so it must exist before them.
  _db->exec(kSchema);
  const std::string columns = kColumns;
  _select = std::make_unique<sqlite::Statement>(*_db, "SELECT " + columns + " FROM objects WHERE path = ?1");
  // The update leaves the token column out, so a replaced row keeps the token it was first given.
  _upsert = std::make_unique<sqlite::Statement>(
      *_db, "INSERT INTO objects (" + columns +
                ") VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (path) DO UPDATE SET file = excluded.file, "
                "size = excluded.size, content_type = excluded.content_type, updated = excluded.updated");
  _firstAfter = std::make_unique<sqlite::Statement>(
      *_db, "SELECT " + columns + " FROM objects WHERE path > ?1 AND path < ?2 ORDER BY path LIMIT 1");
  _firstFrom = std::make_unique<sqlite::Statement>(
      *_db, "SELECT " + columns + " FROM objects WHERE path >= ?1 AND path < ?2 ORDER BY path LIMIT 1");
  removeUnreferencedFiles();
}

// Defined here because the header only declares the sqlite types, and unique_ptr needs them
// complete to destroy them.
FileStorage::~FileStorage() = default;

std::string FileStorage::newObjectFile() const { return randomHex(kObjectIdBytes); }

StoredObject FileStorage::readRow(const sqlite::Run& row) const {
  StoredObject object;
  object.path = cloud::Path::parse(row.text(0));
  // The folder is added on reading, so rows stay valid when the data folder is moved.
  object.file = _objectsDir + "/" + std::string(row.text(1));
  object.size = row.integer(2);
  object.contentType = row.text(3);
  object.updated = cloud::Timestamp{row.integer(4)};
  object.downloadToken = row.text(5);
  return object;
}

StoredObject FileStorage::put(const cloud::Path& path, const std::string& uploadFile, const std::string& contentType,
                              PutOptions options) {
  // Whatever happens, the upload is gone from uploadFile afterwards; a failure removes it.
  struct RemoveUnlessTaken {
    const std::string& file;
    bool taken = false;
    ~RemoveUnlessTaken() {
      if (!taken) removeQuietly(file);
    }
  } upload{uploadFile};

  // Checked after the guard exists, so the upload is removed even when the path is refused.
  if (path.isRoot()) throw cloud::Error(cloud::code::kInvalidArgument, "An object needs a path.");
  struct stat info {};
  if (::stat(uploadFile.c_str(), &info) != 0) failErrno("cannot read", uploadFile);
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(uploadFile + " is not a regular file");
  // The per-object limit can only lower the storage's own: with 100 MiB here, a maxBytes of 10 MiB
  // gives 10 MiB, while 200 MiB or 0 gives 100 MiB.
  const std::size_t limit = options.maxBytes ? std::min(options.maxBytes, _maxObjectBytes) : _maxObjectBytes;
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    throw cloud::Error(cloud::code::kResourceExhausted, "The file is larger than " + std::to_string(limit) + " bytes.");
  }

  const std::string id = newObjectFile();
  const std::string target = _objectsDir + "/" + id;
  syncFile(uploadFile);
  if (::rename(uploadFile.c_str(), target.c_str()) == 0) {
    upload.taken = true;
  } else {
    // Only a move across file systems falls through to copying. There taken stays false, so the
    // guard deletes the source once the copy has been made.
    if (errno != EXDEV) failErrno("cannot move the upload to", target);
    // Another file system: copy, then make the copy durable as the rename would have been.
    fs::copy_file(uploadFile, target);
    syncFile(target);
  }
  // Declared before the lock and the transaction, so on failure it is destroyed after both, and
  // the new file goes only when the transaction has ended.
  struct RemoveUnlessCommitted {
    const std::string& file;
    bool committed = false;
    ~RemoveUnlessCommitted() {
      if (!committed) removeQuietly(file);
    }
  } stored{target};
  syncFolder(_objectsDir);

  std::lock_guard lock(_mutex);
  sqlite::Transaction transaction(*_db);
  std::optional<StoredObject> previous;
  {
    sqlite::Run select(*_select);
    select.bind(1, path.str());
    if (select.next()) previous = readRow(select);
  }
  // Decided under the lock and inside the transaction, so no other put() on this storage can store
  // an object between the lookup and the write.
  if (previous && options.createOnly) {
    throw cloud::Error(cloud::code::kAlreadyExists, "A file is stored at " + path.str() + " already.");
  }
  StoredObject object;
  object.path = path;
  object.size = static_cast<std::int64_t>(info.st_size);
  object.contentType = contentType;
  object.updated = cloud::Timestamp::now();
  object.downloadToken = previous ? previous->downloadToken : randomUrlToken(kDownloadTokenBytes);
  object.file = target;
  {
    sqlite::Run(*_upsert)
        .bind(1, path.str())
        .bind(2, id)
        .bind(3, object.size)
        .bind(4, contentType)
        .bind(5, object.updated.micros)
        .bind(6, object.downloadToken)
        .execute();
  }
  transaction.commit();
  // Set straight after the commit: the row now names this file, and an exception from the observer
  // below must not delete it.
  stored.committed = true;
  // Runs with _mutex held, so the observer must not call back into the storage. A first upload of
  // 500 bytes reports 0 and 500; replacing it with 700 bytes reports 500 and 700.
  if (_sizeObserver) _sizeObserver(path, previous ? previous->size : 0, object.size);
  // Only after the commit, because until then the row still names the previous file.
  if (previous) retire(previous->file);
  deleteExpiredRetired();
  return object;
}

StoredObject FileStorage::putBytes(const cloud::Path& path, std::string_view bytes, const std::string& contentType,
                                   PutOptions options) {
  const std::string file = _tempDir + "/put-" + randomHex(kObjectIdBytes);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk shows up in the check below rather than going
    // unnoticed.
    out.close();
    if (!out) {
      removeQuietly(file);
      throw std::runtime_error("cannot write " + file);
    }
  }
  // From here put() owns the temporary file and removes it on failure.
  return put(path, file, contentType, options);
}

std::optional<StoredObject> FileStorage::find(const cloud::Path& path) {
  std::lock_guard lock(_mutex);
  sqlite::Run select(*_select);
  select.bind(1, path.str());
  if (!select.next()) return std::nullopt;
  return readRow(select);
}

std::optional<StoredObject> FileStorage::findForDownload(const cloud::Path& path, std::string_view token) {
  auto object = find(path);
  if (!object || !secretsEqual(object->downloadToken, token)) return std::nullopt;
  return object;
}

FileStorage::Listing FileStorage::list(const cloud::Path& folder) {
  // Paths sort by their bytes, so the objects below `folder` are those between "folder/" and
  // "folder0" ('0' follows '/'). Rather than reading every object below, each step reads the
  // next path only: a direct child is an item; anything deeper names a sub-folder, and the scan
  // jumps past that whole sub-folder. The cost is one lookup per item and per prefix.
  const std::string low = folder.isRoot() ? std::string() : folder.str() + "/";
  // No valid UTF-8 text contains the byte 0xF5, so every path sorts below it.
  const std::string high = folder.isRoot() ? std::string("\xF5") : folder.str() + "0";

  Listing listing;
  std::lock_guard lock(_mutex);
  // With "a/b/x" and "a/c" stored, listing "a" starts after "a/" and finds "a/b/x", which gives
  // the prefix "a/b" and moves the cursor to "a/b0". The next step finds "a/c", an item, and the
  // one after that finds nothing below "a0".
  std::string cursor = low;
  bool inclusive = false;
  while (true) {
    sqlite::Run next(inclusive ? *_firstFrom : *_firstAfter);
    next.bind(1, cursor).bind(2, high);
    if (!next.next()) break;
    const std::string path(next.text(0));
    const std::string_view rest = std::string_view(path).substr(low.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      listing.items.push_back(readRow(next));
      cursor = path;
      inclusive = false;
    } else {
      std::string subFolder = low + std::string(rest.substr(0, slash));
      listing.prefixes.push_back(cloud::Path::parse(subFolder));
      cursor = subFolder + "0";
      // An object may be named exactly "a/b0", so after a jump the cursor itself still has to be
      // considered; after an item it must be skipped, or the loop would find that item forever.
      inclusive = true;
    }
  }
  // A sub-folder is found when the scan reaches its first object, and "a/b!/x" sorts before
  // "a/b/x": put the prefixes in path order.
  std::sort(listing.prefixes.begin(), listing.prefixes.end());
  return listing;
}

bool FileStorage::remove(const cloud::Path& path) {
  std::lock_guard lock(_mutex);
  sqlite::Transaction transaction(*_db);
  std::optional<StoredObject> previous;
  {
    sqlite::Run select(*_select);
    select.bind(1, path.str());
    if (select.next()) previous = readRow(select);
  }
  if (!previous) return false;
  {
    sqlite::Statement erase(*_db, "DELETE FROM objects WHERE path = ?1");
    sqlite::Run(erase).bind(1, path.str()).execute();
  }
  transaction.commit();
  if (_sizeObserver) _sizeObserver(path, previous->size, 0);
  retire(previous->file);
  deleteExpiredRetired();
  return true;
}

// Both callbacks run with _mutex held, so neither may call the storage. A later call replaces the
// earlier observer, and if visit throws, the earlier one stays.
void FileStorage::followSizes(const std::function<void(const cloud::Path& path, std::int64_t size)>& visit,
                              SizeObserver observer) {
  std::lock_guard lock(_mutex);
  {
    sqlite::Statement sizes(*_db, "SELECT path, size FROM objects");
    sqlite::Run run(sizes);
    while (run.next()) visit(cloud::Path::parse(run.text(0)), run.integer(1));
  }
  _sizeObserver = std::move(observer);
}

// The caller holds _mutex. Each entry gets the same delay on a steady clock, so the queue stays
// ordered by expiry and deleteExpiredRetired() can stop at the first entry not yet due.
void FileStorage::retire(std::string file) {
  _retired.push_back(Retired{std::move(file), std::chrono::steady_clock::now() + kRetireDelay});
}

// Runs only as part of put() and remove(), so a file may outlive its delay on an idle storage. One
// retired at second 0 survives a write at second 59 and goes with a write at second 61.
void FileStorage::deleteExpiredRetired() {
  const auto now = std::chrono::steady_clock::now();
  while (!_retired.empty() && _retired.front().deleteAfter <= now) {
    removeQuietly(_retired.front().file);
    _retired.pop_front();
  }
}

// Belongs in the constructor only: put() moves a file into the folder before its row is committed,
// so a sweep during an upload could delete the new file. Retired files still needed by downloads
// would go as well.
void FileStorage::removeUnreferencedFiles() {
  std::unordered_set<std::string> referenced;
  {
    sqlite::Statement files(*_db, "SELECT file FROM objects");
    sqlite::Run run(files);
    while (run.next()) referenced.emplace(run.text(0));
  }
  for (const auto& entry : fs::directory_iterator(_objectsDir)) {
    if (!referenced.contains(entry.path().filename().string())) removeQuietly(entry.path().string());
  }
}

}  // namespace kovrel::server
