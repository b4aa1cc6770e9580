/*
 * Gives tests a throwaway folder and turns the store's callback-style commit into a blocking call.
 * commitNow passes the writes on and waits for a future that the callback fulfils, and refusalOf
 * wraps it to turn a cloud error into its code. The small builders make the writes and
 * preconditions for both. A store opened in a TempDir must be destroyed before it.
 */
#pragma once

// Helpers for the document store tests: a temporary data folder and a synchronous commit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/write.h"
#include "store/document_store.h"

namespace kovrel::server::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovrel-store-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
  }
  ~TempDir() {
    // With an error_code the removal reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
  }
  // A copy would remove the same folder a second time, possibly while it is still in use.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

// Commits and waits for the outcome; a refusal is rethrown.
inline cloud::CommitResult commitNow(DocumentStore& store, std::vector<cloud::Write> writes, CommitCheck check = {}) {
  // The callback may refer to this local because get() blocks until the outcome is set. Calling
  // this on the thread that has to run the callback would wait forever.
  std::promise<cloud::CommitResult> outcome;
  auto future = outcome.get_future();
  store.commit(std::move(writes), std::move(check), [&outcome](std::exception_ptr error, cloud::CommitResult result) {
    if (error) {
      outcome.set_exception(error);
    } else {
      outcome.set_value(std::move(result));
    }
  });
  return future.get();
}

inline cloud::Write setWrite(const std::string& path, cloud::Map fields, cloud::Precondition pre = {}) {
  return cloud::Write{cloud::Write::Kind::Set, cloud::Path::parse(path), std::move(fields), pre};
}
inline cloud::Write mergeWrite(const std::string& path, cloud::Map fields) {
  return cloud::Write{cloud::Write::Kind::Merge, cloud::Path::parse(path), std::move(fields), {}};
}
inline cloud::Write updateWrite(const std::string& path, cloud::Map fields, cloud::Precondition pre = {}) {
  return cloud::Write{cloud::Write::Kind::Update, cloud::Path::parse(path), std::move(fields), pre};
}
inline cloud::Write deleteWrite(const std::string& path) {
  return cloud::Write{cloud::Write::Kind::Delete, cloud::Path::parse(path), {}, {}};
}

inline cloud::Precondition mustExist(bool exists) {
  cloud::Precondition pre;
  pre.exists = exists;
  return pre;
}
inline cloud::Precondition atVersion(std::int64_t version) {
  cloud::Precondition pre;
  pre.version = version;
  return pre;
}

// The error code of a refused commit, or "" when it succeeded.
inline std::string refusalOf(DocumentStore& store, std::vector<cloud::Write> writes, CommitCheck check = {}) {
  try {
    commitNow(store, std::move(writes), std::move(check));
    return "";
  } catch (const cloud::Error& e) {
    // Exceptions of other types pass through to the test.
    return e.code();
  }
}

}  // namespace kovrel::server::testing
