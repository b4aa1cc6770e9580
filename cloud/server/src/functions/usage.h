#pragma once

// The usage figures of the portals: how many bytes each company's documents and files take,
// kept as commits and uploads go, so that a figure costs a lookup rather than a scan.
//
// What always holds: after start(), _documents[root] is the stored size (storedSize()) of every
// document whose path starts with `root`, as of the newest commit the meter was told of, and
// _files[root] the bytes of the objects under group_chats/<root>/ and profile_images/<root>/.
// start() registers the observers first and scans after, under the lock; commits the scan already
// reflects are skipped by their version, so none counts twice and none is lost.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/write.h"
#include "storage/file_storage.h"
#include "store/document_store.h"

namespace kovrel::server {

// A document's stored size, as the figures count it: its path (each segment's UTF-8 bytes + 1,
// then + 16), its fields (each key's bytes + 1 and its value) and 32. A text counts its bytes + 1;
// null and bool 1; integer, double and timestamp 8; a geographic point 16; lists and maps the sum
// of what they hold.
std::int64_t storedSize(const cloud::Document& document);

class UsageMeter {
 public:
  struct Figures {
    std::int64_t documentBytes = 0;
    std::int64_t fileBytes = 0;
  };

  UsageMeter() = default;
  UsageMeter(const UsageMeter&) = delete;
  UsageMeter& operator=(const UsageMeter&) = delete;

  // Follows `store` and `files` from now on, starting from a scan of both. Once, before serving.
  void start(DocumentStore& store, FileStorage& files);

  // One company's figures (`root` as cloud::companyRoot() makes it).
  Figures company(std::string_view root) const;
  // The whole deployment's: every document, and every company's files.
  Figures total() const;

  // What the observers do; public for the tests that feed the meter by hand.
  void observe(const cloud::CommitResult& result);
  void observeFile(const cloud::Path& path, std::int64_t before, std::int64_t after);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using Bytes = std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>>;
  static void add(Bytes& bytes, std::string_view key, std::int64_t delta);

  mutable std::mutex _mutex;
  std::int64_t _version = 0;  // the newest commit counted
  Bytes _documents;           // by first path segment
  Bytes _files;               // by company root
  std::int64_t _allDocuments = 0;
  std::int64_t _allFiles = 0;
};

}  // namespace kovrel::server
