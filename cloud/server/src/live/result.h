#pragma once

// What a subscription shows and how a commit changes it: the ordered result of a live query (or
// the one document of a live document), kept in memory and turned into the changes of a snapshot.
//
// Memory does not follow the documents' size: of each document a result keeps what orders and
// dates it (its order field's value, its id, its version), 48 bytes, not the document. The
// documents a snapshot sends come from the commit that wrote them, or from the read that filled
// the result. A result holds documents only while it is being made (its first full snapshot is
// built from them) and, for a limited query, in its bounded window, whose documents move into
// view without a commit that brings them (releaseBodies()).
//
// Finding a document that a commit changed: the commit says what the document was before it
// (DocumentChange::before), and a result read at an exact version holds exactly that state, so
// the old state's place is found by binary search on its order key. A result read at a version
// that is only a lower bound (a store without exact versioned reads) may hold a later state, and
// looks documents up one by one instead.
//
// The classes here are used by one thread at a time (the hub thread, once a result is handed to
// it); they do no I/O: a limited query that runs short asks for a refill, and the caller reads
// the store.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/query.h"
#include "kovrel/cloud/write.h"
#include "store/document_store.h"

namespace kovrel::server::live {

// A document without the keys that only its owner is shown (Rules::publicForm): the one form
// every other reader gets.
using PublicForm = std::function<cloud::Document(cloud::Document)>;
// How one subscription shows its documents (messages.h).
struct Showing;

// One document as a snapshot sends it, with its wire text made at most once and shared by every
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
  EntryPtr entry;    // added/modified: the new state
  std::string path;  // removed: the document that leaves
  std::int64_t oldIndex = -1;
  std::int64_t newIndex = -1;
};

// A text of up to 23 bytes kept inline (document ids are 20 characters), a longer one on the heap.
class ShortText {
 public:
  ShortText() { _bytes[kInline] = 0; }
  explicit ShortText(std::string_view text);
  ShortText(ShortText&& other) noexcept;
  ShortText& operator=(ShortText&& other) noexcept;
  ShortText(const ShortText&) = delete;
  ShortText& operator=(const ShortText&) = delete;
  ~ShortText();

  std::string_view view() const;

 private:
  static constexpr std::size_t kSize = 24;
  static constexpr std::size_t kInline = kSize - 1;
  static constexpr unsigned char kOnHeap = 0xFF;

  bool onHeap() const { return static_cast<unsigned char>(_bytes[kInline]) == kOnHeap; }

  // Inline: the bytes, and their count in the last byte. On the heap: a pointer and a size at the
  // front, kOnHeap in the last byte.
  alignas(8) char _bytes[kSize];
};

// The value of a document's order field as a result keeps it: scalars inline, texts and the other
// kinds in a Value of their own. "No value" (an unordered query) sorts before every value.
class OrderKey {
 public:
  OrderKey() = default;
  explicit OrderKey(const cloud::Value* value);
  OrderKey(OrderKey&& other) noexcept;
  OrderKey& operator=(OrderKey&& other) noexcept;
  OrderKey(const OrderKey&) = delete;
  OrderKey& operator=(const OrderKey&) = delete;
  ~OrderKey();

  bool hasValue() const { return _form != Form::None; }
  // cloud::compare()'s order.
  friend std::strong_ordering compareKeys(const OrderKey& a, const OrderKey& b);

 private:
  enum class Form : std::uint8_t { None, Null, Bool, Integer, Double, Timestamp, Boxed };

  template <class Use>
  auto withValue(Use use) const;

  Form _form = Form::None;
  union {
    bool _bool;
    std::int64_t _integer = 0;  // also a timestamp's microseconds
    double _double;
    const cloud::Value* _boxed;
  };
};

// The result of a live document: zero or one document.
class DocumentResult {
 public:
  // Takes a read: the document, or nullptr when it does not exist.
  void reset(EntryPtr doc);
  // `after` is the document's state after the commit `version` (nullptr when deleted).
  void apply(const cloud::Path& path, const EntryPtr& after, std::int64_t version, std::vector<Change>& out);
  // From now on the result keeps the document's version alone; visible() is then unavailable.
  void releaseBodies();

  std::vector<EntryPtr> visible() const { return _body ? std::vector<EntryPtr>{_body} : std::vector<EntryPtr>(); }

 private:
  std::optional<std::int64_t> _version;  // the document's version while it exists
  EntryPtr _body;
  bool _keepBody = true;
};

// The result of a live query. For a limited query only a window is known: the first documents
// of the query's whole ordered result, up to `limit + slack` of them; the visible result is the
// window's first `limit`. A document that moves beyond the window's last one is forgotten (its
// rank among the unread documents is unknown), and when removals leave fewer than `limit`
// documents while more exist in the store, needsRefill() asks for a fresh read.
//
// Documents: a limited window keeps its documents (it is bounded). An unlimited result keeps,
// from its read until releaseBodies(), the read's documents as one text: its first full
// snapshot's, with each document's place in it; changes applied meanwhile bring their own
// documents. So a long result is never held as documents.
class QueryResult {
 public:
  QueryResult(cloud::Query query, std::int64_t slack);

  const cloud::Query& query() const { return _query; }
  // The query to read the window with: the subscription's, with the limit widened by the slack.
  cloud::Query windowQuery() const;

  // Takes a read of windowQuery() (in result order) as the whole state; `exact` tells whether the
  // read reflects exactly the commits up to its version (see the top of this file).
  // An unlimited result writes its read's text as `showing` (may be null) shows it.
  void reset(std::vector<cloud::Document> window, bool exact, const Showing* showing = nullptr);
  // The same from a read whose fields are still encoded (DocumentStore::queryStored()): an
  // unlimited result writes their text from the encoding.
  void reset(std::vector<DocumentStore::StoredDocument> window, bool exact, const Showing* showing = nullptr);
  // Applies one change of the commit `version`, `after` being the document's new state (nullptr
  // when deleted), appending the changes of the visible result to `out`.
  void apply(const cloud::DocumentChange& change, const EntryPtr& after, std::int64_t version,
             std::vector<Change>& out);
  bool needsRefill() const { return !_complete && _slots.size() < _limit; }
  // True when applying `changes` more documents could leave the result needing a refill.
  bool mayRunShort(std::size_t changes) const { return !_complete && _slots.size() < _limit + changes; }
  // Replaces the state with a fresh read of windowQuery() and appends the changes that turn
  // `from` (the list the client holds) into the new visible result. Limited queries only.
  void refill(std::vector<cloud::Document> window, bool exact, std::span<const EntryPtr> from,
              std::vector<Change>& out);

  // The full snapshot of the visible result, while the result holds its documents. `last` lets
  // an unlimited result give its read's text away instead of copying it.
  std::string fullSnapshotText(std::int64_t id, std::int64_t version, bool last, const Showing* showing = nullptr);
  // An unlimited query lets go of its documents (a limited one keeps its window's);
  // fullSnapshotText() is then unavailable.
  void releaseBodies();
  bool exact() const { return _exact; }
  bool limited() const { return _limit != kUnlimitedSize; }
  // The visible documents of a limited window: for a refill.
  std::vector<EntryPtr> visible() const;
  std::size_t size() const { return _slots.size(); }

 private:
  static constexpr std::size_t kUnlimitedSize = static_cast<std::size_t>(-1);

  // What the result keeps of one document.
  struct Slot {
    OrderKey order;
    ShortText id;  // the document id; the whole path in a collection-group result
    std::int64_t version = 0;
  };
  // Where a document's text is while the result holds it: its Entry, or a piece of _readText.
  struct Body {
    EntryPtr entry;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };

  std::string_view idOf(const cloud::Path& path) const { return _query.collectionGroup ? path.str() : path.id(); }
  OrderKey orderKeyOf(const cloud::Document& doc) const;
  // The slot's place relative to (order, id) in result order.
  std::strong_ordering compareSlot(const Slot& slot, const OrderKey& order, std::string_view id) const;
  std::size_t insertionPoint(const OrderKey& order, std::string_view id) const;
  // Where the result holds the document `change` names, if it does.
  std::optional<std::size_t> find(const cloud::DocumentChange& change, std::string_view id) const;
  void insert(std::size_t position, Slot slot, const EntryPtr& body);
  void erase(std::size_t position);
  std::string pathAt(std::size_t position) const;

  cloud::Query _query;
  std::size_t _limit;     // SIZE_MAX without a limit
  std::size_t _capacity;  // most documents the window keeps; SIZE_MAX without a limit
  // Deques, as results ordered by time, newest first, take most new documents at the front.
  std::deque<Slot> _slots;
  std::deque<Body> _bodies;  // beside _slots while the result holds its documents
  // An unlimited result's read: the start of its first full snapshot, the documents' texts
  // included; intact while no change has touched the result since.
  std::string _readText;
  bool _readTextIntact = false;
  bool _keepBodies = true;
  bool _complete = true;  // the window is the whole result
  bool _exact = true;     // the state is exactly the one after the commits up to its version
};

// Appends the changes that turn the list `from` into the list `to` (both in one query's order,
// documents told apart by path, a document's versions by its `version`).
void diffInto(std::span<const EntryPtr> from, std::span<const EntryPtr> to, std::vector<Change>& out);

}  // namespace kovrel::server::live
