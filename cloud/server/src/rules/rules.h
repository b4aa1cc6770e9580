#pragma once

// Who may read and write what. Every document, query, live subscription and storage request is
// checked here, and what no rule allows is refused (default deny). Rules are written from the
// program's own flows; each rule names the flow it serves.
//
// Layout: paths.h classifies every path into one PathKind; each kind's rules live in the file of
// its area (accounts.cpp, company.cpp, groups.cpp, storage.cpp, and chats and portals as they
// come; see area.h), and rules.cpp hands each request to them. A function's rule (who may call
// it, on what) goes into the file of the area whose records it touches, reached through a method
// here that the function calls first; today's functions ask for a session only
// (functions/functions.h), and the contact form's for the caller's own address besides.

#include <cstddef>
#include <memory>
#include <vector>

#include "common/caller.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/query.h"
#include "kovrel/cloud/write.h"
#include "store/document_store.h"

namespace kovrel::server {

class Rules {
 public:
  // Without a store, every read and file check that depends on stored records (a group's
  // members) refuses.
  Rules() = default;
  // Reads and file requests whose rule depends on stored records read them from `store`, as it
  // stands when the request (or the subscription) starts.
  explicit Rules(DocumentStore& store);
  explicit Rules(std::shared_ptr<ReadView> stored) : _stored(std::move(stored)) {}

  // Throw cloud::Error(permission-denied) when the caller may not do it.
  void checkGet(const Caller& caller, const cloud::Path& document) const;
  void checkQuery(const Caller& caller, const cloud::Query& query) const;
  // Checks that need only the writes themselves; run before the commit is queued.
  void checkWrites(const Caller& caller, const std::vector<cloud::Write>& writes) const;
  // Checks that depend on stored state; run inside the commit's transaction, so they are decided
  // atomically with the writes.
  CommitCheck commitCheck(const Caller& caller) const;
  // The same for a commit of `writes`: none when no write touches a record it checks.
  CommitCheck commitCheck(const Caller& caller, const std::vector<cloud::Write>& writes) const;

  enum class StorageAccess { Read, Write, List };
  // `path` is an object path (or a folder path for List) in file storage.
  void checkStorage(const Caller& caller, const cloud::Path& path, StorageAccess access) const;

  // How an upload to `path` that checkStorage() allowed is stored.
  struct StorageWrite {
    bool createOnly = false;   // it may only make a new object, never replace one
    std::size_t maxBytes = 0;  // its largest size; 0: the storage's own limit
  };
  StorageWrite storageWrite(const cloud::Path& path) const;

 private:
  std::shared_ptr<ReadView> _stored;
};

}  // namespace kovrel::server
