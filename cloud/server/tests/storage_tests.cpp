// File storage: where bytes land on disk, replacement, listing, download tokens and the routes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "kovrel/cloud/error.h"
#include "route_test_support.h"
#include "rules/rules.h"
#include "storage/file_storage.h"
#include "storage/routes.h"
#include "store_test_support.h"

namespace kovrel::server {
namespace {

namespace fs = std::filesystem;
using testing::bodyOf;
using testing::callRoute;
using testing::makeRequest;

// A file that can't be opened reads as an empty string, just like an empty one. Comparing the
// result with non-empty text therefore also proves that the file exists.
std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The temporary stream is destroyed at the end of its statement, so the bytes are flushed and the
// file closed before the path is returned. An existing file is overwritten. The directory must
// already exist, since a failed open is not reported.
std::string writeFile(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

// Every file below `root`, relative to it.
std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// Turns a caught exception into a code that can be compared after the try block, with "other" for
// anything but a cloud::Error. The pointer must hold an exception, as std::rethrow_exception
// requires.
std::string codeOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const cloud::Error& e) {
    return e.code();
  } catch (...) {
    return "other";
  }
}

class FileStorageTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Held by pointer so that a test can close the storage and open it again on the same directory.
  // It is declared after dir and so destroyed before it. The limit is 1024 bytes per object, hence
  // the 1025-byte uploads in the tests.
  std::unique_ptr<FileStorage> storage = std::make_unique<FileStorage>(dir.path(), 1024);

  // Parsing the path and storing the bytes both happen inside this call, so a refusal by either
  // one reaches the test as an exception from here.
  StoredObject put(const std::string& path, const std::string& bytes, const std::string& type = "text/plain") {
    return storage->putBytes(cloud::Path::parse(path), bytes, type);
  }
  // Directory iteration has no fixed order, so tests compare the whole vector only where a single
  // file is expected and otherwise check the count or each name.
  std::vector<std::string> objectFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() + "/objects")) names.push_back(entry.path().filename());
    return names;
  }
};

// Whatever the client calls an object, its bytes land in objects/ under a name the storage made
// up; texts that are not valid object paths (the root included) are refused.
TEST_F(FileStorageTest, ClientPathsNeverNameFiles) {
  struct Case {
    std::string path;
    bool valid;
  };
  // The path with the NUL byte is built with an explicit length of 3, because a plain literal
  // would end at the NUL and test just "a".
  const std::vector<Case> cases = {
      {"..", false},
      {"a/../../etc/passwd", false},
      {"./x", false},
      {"", false},
      {"a//b", false},
      {"a/b/", false},
      {"/a", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a/\x7f", false},
      {"\xff\xfe", false},
      {"%2e%2e", true},  // already decoded by the transport: here it is four literal characters
      {"a/b", true},
      {"..a/b..", true},
      {"sp ace/\xc3\xa9t\xc3\xa9.png", true},
      {std::string(1000, 'x'), true},  // longer than any file name may be
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.valid) {
      try {
        put(c.path, "x");
        ADD_FAILURE() << "accepted";
      } catch (const cloud::Error& e) {
        EXPECT_EQ(e.code(), cloud::code::kInvalidArgument);
      }
      continue;
    }
    // The content repeats the path, so reading it back also shows that no two objects share or
    // swap files.
    const auto object = put(c.path, "bytes of " + c.path);
    EXPECT_EQ(object.path.str(), c.path);
    // The parent has to be objects/ itself: slashes in a client path such as "a/b" must not create
    // folders on disk.
    EXPECT_EQ(fs::path(object.file).parent_path(), fs::path(dir.path()) / "objects");
    EXPECT_EQ(readFile(object.file), "bytes of " + c.path);
  }
  // Nothing but the database, and one file per object whose name is a random hex id.
  const auto names = objectFiles();
  // Five of the cases are valid and their paths differ, so there is one file for each; a refused
  // path must not leave a file behind.
  EXPECT_EQ(names.size(), 5u);
  for (const auto& name : names) EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  // This walks the whole directory, so an upload file left behind in a temporary folder would fail
  // here too. Matching storage.db as a prefix also admits names such as storage.db-wal, which
  // SQLite keeps beside a database in WAL mode.
  for (const auto& file : filesBelow(dir.path())) {
    EXPECT_TRUE(file.starts_with("objects/") || file.starts_with("storage.db")) << file;
  }
}

TEST_F(FileStorageTest, ReplacementIsAtomicAndKeepsTheToken) {
  const auto first = put("acme.com/a.txt", "first", "text/plain");
  const auto second = put("acme.com/a.txt", "second version", "text/markdown");
  // The token belongs to the path and not to the bytes, so links handed out before a replacement
  // keep working and lead to the new content.
  EXPECT_EQ(second.downloadToken, first.downloadToken);
  EXPECT_EQ(second.size, 14);
  EXPECT_NE(second.file, first.file);
  // A download that looked the object up before the replacement can still open the old bytes.
  EXPECT_EQ(readFile(first.file), "first");

  const auto found = storage->find(cloud::Path::parse("acme.com/a.txt"));
  ASSERT_TRUE(found);
  EXPECT_EQ(readFile(found->file), "second version");
  EXPECT_EQ(found->contentType, "text/markdown");
  // Not strictly greater, because two puts in quick succession may read the same clock value.
  EXPECT_GE(found->updated, first.updated);

  // Failed uploads leave the object as it was: too large, and an upload file that is not there.
  std::exception_ptr tooLarge;
  try {
    put("acme.com/a.txt", std::string(1025, 'x'));
  } catch (...) {
    tooLarge = std::current_exception();
  }
  EXPECT_EQ(codeOf(tooLarge), cloud::code::kResourceExhausted);
  EXPECT_THROW(storage->put(cloud::Path::parse("acme.com/a.txt"), dir.path() + "/tmp/missing", "text/plain"),
               std::runtime_error);
  const auto after = storage->find(cloud::Path::parse("acme.com/a.txt"));
  ASSERT_TRUE(after);
  // The same file name as before shows that the failed uploads did not repoint the object, which
  // equal content alone would not prove.
  EXPECT_EQ(after->file, found->file);
  EXPECT_EQ(readFile(after->file), "second version");

  // Reopening keeps the objects and sweeps the files no row names (the replaced one here).
  storage.reset();
  // The old storage is reset first on purpose: assigning directly would construct the new one,
  // sweep included, while the old one was still open on the same directory.
  storage = std::make_unique<FileStorage>(dir.path(), 1024);
  EXPECT_EQ(objectFiles(), std::vector<std::string>{fs::path(found->file).filename()});
  const auto reopened = storage->find(cloud::Path::parse("acme.com/a.txt"));
  ASSERT_TRUE(reopened);
  // The token dates from the first upload and has now outlived both a replacement and a reopening,
  // so it must be stored with the object.
  EXPECT_EQ(reopened->downloadToken, first.downloadToken);
  EXPECT_EQ(readFile(reopened->file), "second version");
}

TEST_F(FileStorageTest, PutTakesTheUploadFile) {
  // put takes over the file it is given: it is gone from the temporary folder after success and,
  // as the second half shows, after a refusal too. The caller has nothing to clean up.
  const std::string upload = writeFile(storage->tempDir() + "/upload-1", "streamed");
  const auto object = storage->put(cloud::Path::parse("acme.com/s.bin"), upload, "application/octet-stream");
  EXPECT_FALSE(fs::exists(upload));
  EXPECT_EQ(readFile(object.file), "streamed");

  const std::string refused = writeFile(storage->tempDir() + "/upload-2", std::string(2000, 'x'));
  EXPECT_THROW(storage->put(cloud::Path::parse("acme.com/t.bin"), refused, "text/plain"), cloud::Error);
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_FALSE(storage->find(cloud::Path::parse("acme.com/t.bin")));
}

// A create-only put never replaces what is there, and a put's own limit can only be smaller than
// the storage's; a refused upload takes its file away and leaves the object as it was.
TEST_F(FileStorageTest, CreateOnlyAndSmallerLimitsPerPut) {
  const auto path = cloud::Path::parse("acme.com/once.txt");
  const auto first = storage->putBytes(path, "first", "text/plain", {.createOnly = true});
  const std::string upload = writeFile(storage->tempDir() + "/upload-1", "second");
  std::exception_ptr replaced;
  try {
    storage->put(path, upload, "text/plain", {.createOnly = true});
  } catch (...) {
    replaced = std::current_exception();
  }
  EXPECT_EQ(codeOf(replaced), cloud::code::kAlreadyExists);
  EXPECT_FALSE(fs::exists(upload));
  EXPECT_EQ(readFile(storage->find(path)->file), "first");
  // Only the first upload's file is there, so the refused put left no stray file in objects/
  // either.
  EXPECT_EQ(objectFiles(), std::vector<std::string>{fs::path(first.file).filename()});

  const auto small = cloud::Path::parse("acme.com/small.bin");
  // The limit is inclusive: 10 bytes pass with maxBytes 10, and 11 are refused below.
  EXPECT_NO_THROW(storage->putBytes(small, std::string(10, 'x'), "text/plain", {.maxBytes = 10}));
  std::exception_ptr tooLarge;
  try {
    storage->putBytes(small, std::string(11, 'x'), "text/plain", {.maxBytes = 10});
  } catch (...) {
    tooLarge = std::current_exception();
  }
  EXPECT_EQ(codeOf(tooLarge), cloud::code::kResourceExhausted);
  EXPECT_EQ(storage->find(small)->size, 10);
  // The smaller of the two limits counts. A maxBytes of 4096 does not raise the storage's 1024, so
  // 1025 bytes are still refused.
  EXPECT_THROW(storage->putBytes(small, std::string(1025, 'x'), "text/plain", {.maxBytes = 4096}), cloud::Error);
}

TEST_F(FileStorageTest, ListShowsDirectChildrenAndSubFolders) {
  // "a" and "a/sub" are each an object and a folder at once. "a!/x", "a.b" and "ab/c" start with
  // the letter a but lie outside folder "a"; '!' and '.' even sort before '/', so they fall
  // between "a" and "a/x" in byte order.
  for (const char* path : {"a", "a/x", "a/y", "a/sub/z", "a/sub/deeper/w", "a/sub2/q", "a/sub", "a!/x", "ab/c", "a.b"}) {
    put(path, path);
  }
  // Flattens a listing into plain strings. Since vectors are compared, the expectations below also
  // fix the order of items and prefixes.
  auto paths = [](const FileStorage::Listing& listing) {
    std::vector<std::string> items, prefixes;
    for (const auto& item : listing.items) items.push_back(item.path.str());
    for (const auto& prefix : listing.prefixes) prefixes.push_back(prefix.str());
    return std::pair(items, prefixes);
  };
  using Strings = std::vector<std::string>;
  // "a/sub/z" and "a/sub/deeper/w" collapse into the one prefix "a/sub", which also appears as an
  // item because an object has that very path. "a/sub/deeper" shows up only when "a/sub" is
  // listed.
  EXPECT_EQ(paths(storage->list(cloud::Path::parse("a"))),
            std::pair(Strings{"a/sub", "a/x", "a/y"}, Strings{"a/sub", "a/sub2"}));
  EXPECT_EQ(paths(storage->list(cloud::Path::parse("a/sub"))), std::pair(Strings{"a/sub/z"}, Strings{"a/sub/deeper"}));
  EXPECT_EQ(paths(storage->list(cloud::Path())), std::pair(Strings{"a", "a.b"}, Strings{"a", "a!", "ab"}));
  // A folder that nobody has stored into is an empty listing, not an error.
  EXPECT_EQ(paths(storage->list(cloud::Path::parse("nothing"))), std::pair(Strings{}, Strings{}));
}

TEST_F(FileStorageTest, DownloadNeedsTheExactToken) {
  const auto object = put("acme.com/a.txt", "a");
  const auto other = put("acme.com/b.txt", "b");
  const auto path = cloud::Path::parse("acme.com/a.txt");
  EXPECT_EQ(object.downloadToken.size(), 43u);
  // These are the characters of URL-safe base64, so a token can stand in a query string without
  // percent-encoding.
  EXPECT_EQ(object.downloadToken.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(object.downloadToken, other.downloadToken);
  EXPECT_TRUE(storage->findForDownload(path, object.downloadToken));

  std::string changed = object.downloadToken;
  // Picks a replacement that is sure to differ from the last character, whatever the random token
  // ends in.
  changed.back() = changed.back() == 'A' ? 'B' : 'A';
  // One character short and one too many are both tried, so a match on a prefix in either
  // direction is not enough. Neither is a real token that belongs to another object.
  for (const std::string& wrong : {std::string(), changed, object.downloadToken.substr(0, 42),
                                   object.downloadToken + "A", other.downloadToken}) {
    EXPECT_FALSE(storage->findForDownload(path, wrong)) << wrong;
  }
  EXPECT_FALSE(storage->findForDownload(cloud::Path::parse("acme.com/none"), object.downloadToken));
}

TEST(ContentTypeTest, NormalisesOrRefuses) {
  // Outer spaces are trimmed and the type is lower-cased, while a parameter keeps its spacing and
  // quotes. An empty or blank type becomes the generic binary one.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"", "application/octet-stream"},
      {"  ", "application/octet-stream"},
      {"image/PNG", "image/png"},
      {" text/plain; charset=utf-8 ", "text/plain; charset=utf-8"},
      {"text/plain;charset=\"utf-8\"", "text/plain;charset=\"utf-8\""},
      {"application/vnd.api+json", "application/vnd.api+json"},
  };
  for (const auto& [input, expected] : accepted) EXPECT_EQ(normalizeContentType(input), expected) << input;

  // The line break matters most: the type is sent back as a header on download, where "\r\n" would
  // start a second header.
  for (const std::string& refused : std::vector<std::string>{"png", "text/", "/plain", "text/plain\r\nSet-Cookie: a=b", "text/plain; charset",
                                     "a b/c", "text/plain; x=\"open", "text/pl\xc3\xa4in", "text/plain extra",
                                     "text/" + std::string(200, 'x')}) {
    EXPECT_THROW(normalizeContentType(refused), cloud::Error) << refused;
  }
}

TEST(StorageNamesTest, EncodesPathsAndDispositions) {
  // Slashes stay, as they separate segments. Other reserved characters are encoded byte by byte,
  // so the two UTF-8 bytes of one accented letter become %C3%A9.
  EXPECT_EQ(percentEncodePath(cloud::Path::parse("a b/c%d?/\xc3\xa9.png")), "a%20b/c%25d%3F/%C3%A9.png");
  // Only the last segment is used. In the plain filename the quote, the backslash and each of the
  // two bytes of the accented letter turn into an underscore, giving a_b_c__.png; filename*
  // carries the exact name for clients that read it.
  EXPECT_EQ(inlineContentDisposition(cloud::Path::parse("x/a\"b\\c\xc3\xa9.png")),
            "inline; filename=\"a_b_c__.png\"; filename*=UTF-8''a%22b%5Cc%C3%A9.png");
}

// The routes over a real storage and the real rules: a member of acme.com may use
// shared/acme.com/... and nothing of another company.
class StorageRoutesTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  FileStorage storage{dir.path(), 1024};
  Rules rules;
  // Declared after the storage and the rules its routes are registered with, so it is destroyed
  // before them.
  http::Router router;
  Caller ann = testing::callerFor("u1", "ann@acme.com");

  void SetUp() override { registerStorageRoutes(router, storage, rules); }

  // The body is handed over as a file in the storage's temporary folder. One fixed name is enough,
  // because writeFile overwrites whatever an earlier upload left. The path goes in already
  // decoded, and an empty type leaves the header out altogether.
  http::Response upload(const std::string& path, const std::string& bytes, const std::string& type) {
    auto request = makeRequest(http::Method::Put, "/v1/storage/o/" + path);
    request.bodyFile = writeFile(storage.tempDir() + "/upload", bytes);
    if (!type.empty()) request.headers["content-type"] = type;
    request.caller = ann;
    return callRoute(router, request);
  }
  // Splits a target such as "/files/x?token=abc" into the path "/files/x" and the query entry
  // token = "abc". It handles a single key=value pair and decodes nothing. A caller of nullopt
  // makes the request without a session.
  http::Response get(const std::string& target, std::optional<Caller> caller) {
    auto request = makeRequest(http::Method::Get, target);
    auto query = target.find('?');
    if (query != std::string::npos) {
      request.path = target.substr(0, query);
      auto equals = target.find('=', query);
      request.query[target.substr(query + 1, equals - query - 1)] = target.substr(equals + 1);
    }
    request.caller = std::move(caller);
    return callRoute(router, request);
  }
};

TEST_F(StorageRoutesTest, UploadMetadataListAndDownload) {
  auto put = upload("shared/acme.com/room 1/pic.png", "PNG!", "image/png");
  ASSERT_EQ(put.status, 200) << put.body;
  const auto object = bodyOf(put);
  EXPECT_EQ(object["path"], "shared/acme.com/room 1/pic.png");
  EXPECT_EQ(object["size"], 4);
  EXPECT_EQ(object["contentType"], "image/png");
  EXPECT_TRUE(object["updated"].get<std::string>().ends_with("Z"));
  const std::string url = object["downloadUrl"];
  const std::string prefix = "http://127.0.0.1:8417/files/shared/acme.com/room%201/pic.png?token=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const std::string token = url.substr(prefix.size());

  auto meta = get("/v1/storage/meta/shared/acme.com/room 1/pic.png", ann);
  ASSERT_EQ(meta.status, 200);
  // Equality of the whole body means the metadata route returns the same download URL, token
  // included, and does not issue a new one.
  EXPECT_EQ(bodyOf(meta), object);
  EXPECT_EQ(get("/v1/storage/meta/shared/acme.com/room 1/none.png", ann).status, 404);

  auto list = get("/v1/storage/list/shared/acme.com", ann);
  ASSERT_EQ(list.status, 200);
  // The picture lies one level further down, so the company's folder lists only the room as a
  // prefix, by its full path, and no items.
  EXPECT_EQ(bodyOf(list), (nlohmann::json{{"items", nlohmann::json::array()}, {"prefixes", nlohmann::json::array({"shared/acme.com/room 1"})}}));

  // The download route is open: the token is the permission.
  auto download = get("/files/shared/acme.com/room 1/pic.png?token=" + token, std::nullopt);
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.contentType, "image/png");
  EXPECT_EQ(readFile(download.filePath), "PNG!");
  // Names are matched case-sensitively and the first match wins; a missing header reads as empty
  // and so fails the comparison.
  auto header = [&](const std::string& name) {
    for (const auto& [key, value] : download.headers)
      if (key == name) return value;
    return std::string();
  };
  EXPECT_EQ(header("Content-Disposition"), "inline; filename=\"pic.png\"; filename*=UTF-8''pic.png");
  // Keeps browsers to the declared content type, which the uploader chose, instead of guessing one
  // from the bytes.
  EXPECT_EQ(header("X-Content-Type-Options"), "nosniff");

  // The last target names an object that does not exist, yet it gets the same 403 as a wrong token
  // and not the 404 of the metadata route. The answer thus does not reveal which paths exist.
  for (const std::string& refused : {"/files/shared/acme.com/room 1/pic.png?token=" + token.substr(1),
                                     std::string("/files/shared/acme.com/room 1/pic.png"),
                                     "/files/shared/acme.com/room 1/other.png?token=" + token}) {
    auto answer = get(refused, std::nullopt);
    EXPECT_EQ(answer.status, 403) << refused;
    EXPECT_EQ(bodyOf(answer)["error"]["code"], "permission-denied");
  }
}

TEST_F(StorageRoutesTest, RefusesBadRequestsAndStoresNothing) {
  struct Case {
    std::string path;
    std::string type;
    int status;
  };
  // A malformed path or content type is a 400, while a well-formed path of another company is a
  // 403 from the rules.
  const std::vector<Case> cases = {
      {"shared/acme.com/..", "text/plain", 400},
      {"shared/acme.com//x", "text/plain", 400},
      {"shared/other.com/x", "text/plain", 403},
      {"shared/acme.com/x", "not a type", 400},
  };
  for (const auto& c : cases) {
    auto answer = upload(c.path, "x", c.type);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.body;
  }
  // With no content type given, the size is the only thing left to refuse.
  auto tooLarge = upload("shared/acme.com/big", std::string(1025, 'x'), "");
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(bodyOf(tooLarge)["error"]["code"], "resource-exhausted");

  EXPECT_EQ(get("/v1/storage/list/shared/other.com", ann).status, 403);
  // Any stored object would show at the root either as an item or through its first folder, so
  // both lists being empty means nothing was stored.
  EXPECT_TRUE(storage.list(cloud::Path()).items.empty());
  EXPECT_TRUE(storage.list(cloud::Path()).prefixes.empty());
}

}  // namespace
}  // namespace kovrel::server
