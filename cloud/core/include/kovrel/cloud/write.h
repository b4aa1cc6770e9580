#pragma once

// Writes and commits. A commit is a list of writes applied together, all or nothing.
//
//   Set      the document becomes `fields` (created when missing).
//   Merge    every key of `fields` is written, nested maps are merged key by key, every other
//            key stays (created when missing).
//   Update   like Merge, but keys are dotted field paths ("a.b") whose values replace what is
//            there; fails with not-found when the document is missing.
//   Delete   the document is gone; succeeds when it is missing.
//
// Fields may hold the sentinels ServerTime (replaced by the commit's time) and ArrayUnion
// (appends each element not already present, by structural equality, keeping earlier entries
// first; a missing or non-list field becomes the list of the distinct elements).

#include <cstdint>
#include <optional>
#include <vector>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/value.h"

namespace kovrel::cloud {

struct Precondition {
  // When set: the document must (true) or must not (false) exist.
  std::optional<bool> exists;
  // When set: the document's version must equal this (0 means: the document must be missing).
  std::optional<std::int64_t> version;

  bool operator==(const Precondition&) const = default;
};

struct Write {
  enum class Kind { Set, Merge, Update, Delete };

  Kind kind = Kind::Set;
  Path path;
  Map fields;
  Precondition precondition;

  bool operator==(const Write&) const = default;
};

// The state of one document before and after a commit; a missing side means the document did not
// exist.
struct DocumentChange {
  Path path;
  std::optional<Document> before;
  std::optional<Document> after;
};

struct CommitResult {
  std::int64_t version = 0;  // the commit's sequence number
  Timestamp commitTime;
  std::vector<DocumentChange> changes;  // one per written path, in write order
};

// Applies one write to the current state of its document (nullopt when missing) at `commitTime`,
// resolving sentinels. Returns the new state (nullopt when deleted). Throws cloud::Error
// (not-found for Update of a missing document, failed-precondition when a precondition fails,
// invalid-argument for a malformed write). `version` is the commit's sequence number.
std::optional<Document> applyWrite(const Write& write, const std::optional<Document>& current, Timestamp commitTime,
                                   std::int64_t version);
// True when the document after `write` holds exactly the write's fields: a set without sentinels.
bool writesFieldsVerbatim(const Write& write);
// The same as applyWrite() above, taking the fields of a write that writesFieldsVerbatim()
// instead of copying them (the write's path and kind stay as they were).
std::optional<Document> applyWrite(Write&& write, const std::optional<Document>& current, Timestamp commitTime,
                                   std::int64_t version);

// Checks the shape of a commit before it reaches a store: at most kMaxWritesPerCommit writes, each
// on a document path, sentinels only where allowed. Throws cloud::Error(invalid-argument).
inline constexpr std::size_t kMaxWritesPerCommit = 500;
void validateWrites(const std::vector<Write>& writes);
// The same checks for one write (applyWrite and the wire decoder run them too).
void validateWrite(const Write& write);

}  // namespace kovrel::cloud
