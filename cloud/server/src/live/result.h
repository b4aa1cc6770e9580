#pragma once

// What a subscription shows and how a commit changes it: the ordered result of a live query (or
// the one document of a live document), kept in memory and turned into the changes of a snapshot.
//
// The classes here are used by one thread at a time (the hub thread, once a subscription is
// handed to it); they do no I/O: a limited query that runs short asks for a refill, and the
// caller reads the store.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/query.h"

namespace kovrel::server::live {

// A document without the keys that only its owner is shown (Rules::publicForm): the one form
// every other reader gets.
using PublicForm = std::function<cloud::Document(cloud::Document)>;

// One document as a result holds it, with its wire text made at most once and shared by every
// subscription and snapshot that shows it.
class Entry {
 public:
  explicit Entry(cloud::Document doc) : _doc(std::move(doc)) {}

  const cloud::Document& doc() const { return _doc; }
  // The document's JSON text, encoded on first use (not thread-safe: one thread at a time).
  const std::string& json() const;
  // The JSON text of its public form, made by `form` on first use (the same for every caller),
  // likewise.
  const std::string& publicJson(const PublicForm& form) const;

 private:
  cloud::Document _doc;
  mutable std::string _json;
  mutable std::string _publicJson;
};

using EntryPtr = std::shared_ptr<const Entry>;

std::vector<EntryPtr> toEntries(std::vector<cloud::Document> docs);

// One change of a snapshot, as PROTOCOL.md lists them: `oldIndex` in the list after the earlier
// changes of the same snapshot, `newIndex` in the list after this one (-1 where it has none).
struct Change {
  enum class Kind { Added, Modified, Removed };

  Kind kind = Kind::Added;
  EntryPtr entry;  // added/modified: the new state; removed: the document that leaves
  std::int64_t oldIndex = -1;
  std::int64_t newIndex = -1;
};

// The result of a live document: zero or one document.
class DocumentResult {
 public:
  void reset(EntryPtr doc) { _doc = std::move(doc); }
  // `after` is the document's state after the commit `version` (nullptr when deleted).
  void apply(const EntryPtr& after, std::int64_t version, std::vector<Change>& out);

  std::vector<EntryPtr> visible() const { return _doc ? std::vector<EntryPtr>{_doc} : std::vector<EntryPtr>(); }

 private:
  EntryPtr _doc;
};

// The result of a live query. For a limited query only a window is known: the first documents
// of the query's whole ordered result, up to `limit + slack` of them; the visible result is the
// window's first `limit`. A document that moves beyond the window's last one is forgotten (its
// rank among the unread documents is unknown), and when removals leave fewer than `limit`
// documents while more exist in the store, needsRefill() asks for a fresh read.
class QueryResult {
 public:
  QueryResult(cloud::Query query, std::int64_t slack);

  const cloud::Query& query() const { return _query; }
  // The query to read the window with: the subscription's, with the limit widened by the slack.
  cloud::Query windowQuery() const;

  // Takes a read of windowQuery() (in result order) as the whole state.
  void reset(std::vector<EntryPtr> window);
  // Applies the new state of one document (nullptr when deleted) written by the commit
  // `version`, appending the changes of the visible result to `out`.
  void apply(const cloud::Path& path, const EntryPtr& after, std::int64_t version, std::vector<Change>& out);
  bool needsRefill() const { return !_complete && _window.size() < _limit; }
  // True when applying `changes` more documents could leave the result needing a refill.
  bool mayRunShort(std::size_t changes) const { return !_complete && _window.size() < _limit + changes; }
  // Replaces the state with a fresh read of windowQuery() and appends the changes that turn
  // `from` (the list the client holds) into the new visible result.
  void refill(std::vector<EntryPtr> window, std::span<const EntryPtr> from, std::vector<Change>& out);

  // A copy: for the occasional full snapshot or refill, not for every commit.
  std::vector<EntryPtr> visible() const;

 private:
  std::size_t positionOf(const EntryPtr& entry) const;
  std::size_t insertionPoint(const cloud::Document& doc) const;
  void forget(std::size_t position);

  cloud::Query _query;
  std::size_t _limit;     // SIZE_MAX without a limit
  std::size_t _capacity;  // most documents the window keeps; SIZE_MAX without a limit
  // A deque, as results ordered by time, newest first, take most new documents at the front.
  std::deque<EntryPtr> _window;
  std::unordered_map<std::string, EntryPtr> _byPath;
  bool _complete = true;  // the window is the whole result
};

// Appends the changes that turn the list `from` into the list `to` (both in one query's order,
// documents told apart by path).
void diffInto(std::span<const EntryPtr> from, std::span<const EntryPtr> to, std::vector<Change>& out);

}  // namespace kovrel::server::live
