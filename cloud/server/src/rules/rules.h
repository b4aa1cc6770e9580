#pragma once

// Who may read and write what. Every document, query, live subscription and storage request is
// checked here, and what no rule allows is refused (default deny). Rules are written from the
// program's own flows; each rule names the flow it serves.
//
// Layout: paths.h classifies every path into one PathKind; each kind's rules live in the file of
// its area (accounts.cpp, chats.cpp, company.cpp, groups.cpp, portals.cpp, storage.cpp; see
// area.h), and rules.cpp hands each request to them. A function's rule (who may call
// it, on what) goes into the file of the area whose records it touches, reached through a method
// here that the function calls first; most functions ask for a session only
// (functions/functions.h), the user search asks mayFindOtherCompanies(), the contact form takes
// the caller's own address only, and the portals' functions ask isAdministrator() or isMaster().
//
// Some records hold keys that only their owner is shown (another user's record loses its push
// tokens and location): every reader but the owner is shown the record's one public form, the
// same for all of them, whether it gets the record, queries it or follows it.

#include <cstddef>
#include <memory>
#include <vector>

#include "common/caller.h"
#include "kovrel/cloud/document.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/query.h"
#include "kovrel/cloud/write.h"
#include "store/document_store.h"

namespace kovrel::server {

class Rules {
 public:
  // Reads and storage checks that depend on stored records (a contact entry, a company's rules, a
  // group's members) read them through `stored`, as it stands when the request (or the
  // subscription) starts; without one they find nothing, and refuse.
  Rules();
  explicit Rules(std::shared_ptr<ReadView> stored);
  // The same, reading `store` itself.
  explicit Rules(DocumentStore& store);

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

  // searchUsers: whether the caller may find accounts of other companies (by their exact address).
  bool mayFindOtherCompanies(const Caller& caller) const;
  // The portals' functions: whether the caller's own record makes it its company's administrator
  // (isAdmin true), or the master (isMaster true).
  bool isAdministrator(const Caller& caller) const;
  bool isMaster(const Caller& caller) const;

  // Whether the caller is shown the document at `path` in its public form.
  bool showsPublicForm(const Caller& caller, const cloud::Path& path) const;
  // Whether some document of the query's result may be shown to the caller in its public form.
  bool mayShowPublicForms(const Caller& caller, const cloud::Query& query) const;
  // The document without the keys that only its owner is shown.
  static cloud::Document publicForm(cloud::Document document);
  // The document as the caller, who may read it, is shown it.
  cloud::Document shown(const Caller& caller, cloud::Document document) const;

 private:
  std::shared_ptr<ReadView> _stored;
};

}  // namespace kovrel::server
