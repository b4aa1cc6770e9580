/*
 * Builds the JSON messages a subscription is sent: full snapshots, lists of changes and errors.
 * Documents arrive as shared entries with cached text, as plain documents, or as stored ones whose
 * fields may still be encoded, and a Showing decides for each path between the whole and the
 * public form. The JSON around them is written by hand, so a document's text is copied in rather
 * than parsed or encoded again. Everything here works on its arguments alone, apart from the text
 * caches inside the entries.
 */
#include "live/messages.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

#include "kovrel/cloud/wire.h"
#include "store/stored_fields.h"

namespace kovrel::server::live {

namespace {

const char* kindName(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::Added:
      return "added";
    case Change::Kind::Modified:
      return "modified";
    case Change::Kind::Removed:
      return "removed";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "modified";
}

// Invalid UTF-8 becomes the replacement character; with the default handler dump() would throw.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string changesHead(std::int64_t id, std::int64_t version) {
  std::string text = R"({"type":"snapshot","id":)";
  text += std::to_string(id);
  text += R"(,"version":)";
  text += std::to_string(version);
  text += R"(,"full":false,"changes":[)";
  return text;
}

}  // namespace

// The reference points into the entry's own cache, so it lasts only as long as the entry. The
// public text is kept from the first form used, so showings that share an entry need the same
// form.
const std::string& entryText(const Entry& entry, const Showing* showing) {
  if (showing && showing->isPublic(entry.doc().path)) return entry.publicJson(showing->form);
  return entry.json();
}

std::string documentText(const cloud::Document& doc, const Showing* showing) {
  if (showing && showing->isPublic(doc.path)) return cloud::wire::encodeText(showing->form(doc));
  return cloud::wire::encodeText(doc);
}

void appendDocumentText(std::string& out, const cloud::Document& doc, const Showing* showing) {
  if (showing && showing->isPublic(doc.path)) {
    cloud::wire::appendText(out, showing->form(doc));
  } else {
    cloud::wire::appendText(out, doc);
  }
}

// Clearing the encoding marks the fields as decoded, so a second call would not decode them again.
cloud::Document wholeDocument(DocumentStore::StoredDocument&& stored) {
  if (!stored.encoded.empty()) {
    stored.document.fields = decodeStoredFields(stored.encoded, stored.document.path.str());
    stored.encoded = {};
  }
  return std::move(stored.document);
}

void appendDocumentText(std::string& out, DocumentStore::StoredDocument& stored, const Showing* showing) {
  const auto& doc = stored.document;
  if (!stored.encoded.empty() && !(showing && showing->isPublic(doc.path))) {
    // What wire::appendText() writes, its keys in the same order, with the fields' text made from
    // their encoding.
    const std::size_t mark = out.size();
    out += R"({"createTime":)";
    const std::size_t created = out.size();
    cloud::wire::appendQuotedTimestamp(out, doc.createTime);
    // A document written once was updated when it was created: the same text.
    const std::string_view createdText(out.data() + created, out.size() - created);
    // The view points into `out`, whose buffer may move as it grows, so the text is copied before
    // anything more is appended.
    char stamp[40];
    const bool sameTimes = doc.updateTime.micros == doc.createTime.micros && createdText.size() <= sizeof stamp;
    if (sameTimes) createdText.copy(stamp, createdText.size());
    const std::size_t stampSize = createdText.size();
    out += R"(,"fields":)";
    if (appendStoredFieldsText(out, stored.encoded)) {
      out += R"(,"path":)";
      cloud::wire::appendQuoted(out, doc.path.str());
      out += R"(,"updateTime":)";
      if (sameTimes) {
        out.append(stamp, stampSize);
      } else {
        cloud::wire::appendQuotedTimestamp(out, doc.updateTime);
      }
      out += R"(,"version":)";
      char digits[24];
      // An int64 takes at most 20 characters, sign included, so the 24 bytes suffice and to_chars
      // cannot fail.
      out.append(digits, std::to_chars(digits, digits + sizeof digits, doc.version).ptr);
      out += '}';
      return;
    }
    // Drops the half-written document before it is written again from decoded fields.
    out.resize(mark);
  }
  if (!stored.encoded.empty()) stored.document = wholeDocument(std::move(stored));
  appendDocumentText(out, stored.document, showing);
}

std::string_view fullSnapshotStart() { return R"({"type":"snapshot","full":true,"documents":[)"; }

void appendFullSnapshotEnd(std::string& text, std::int64_t id, std::int64_t version) {
  text += R"(],"id":)";
  text += std::to_string(id);
  text += R"(,"version":)";
  text += std::to_string(version);
  text += '}';
}

std::string fullSnapshotText(std::int64_t id, std::int64_t version, std::span<const EntryPtr> documents,
                             const Showing* showing) {
  // An estimate, not a bound. This pass also fills the entries' caches, so the loop below only
  // copies.
  std::size_t size = 96;
  for (const auto& entry : documents) size += entryText(*entry, showing).size() + 1;
  std::string text;
  text.reserve(size);
  text += fullSnapshotStart();
  bool first = true;
  for (const auto& entry : documents) {
    if (!first) text += ',';
    first = false;
    text += entryText(*entry, showing);
  }
  appendFullSnapshotEnd(text, id, version);
  return text;
}

std::string changeListText(const std::vector<Change>& changes, const Showing* showing) {
  std::size_t size = 2;
  for (const auto& change : changes) {
    size += 64 + (change.entry ? entryText(*change.entry, showing).size() : change.path.size());
  }
  std::string text;
  text.reserve(size);
  text += '[';
  bool first = true;
  for (const auto& change : changes) {
    if (!first) text += ',';
    first = false;
    text += R"({"type":")";
    text += kindName(change.kind);
    // A removal carries a path and no entry; the other kinds must have an entry, as it is
    // dereferenced unchecked.
    if (change.kind == Change::Kind::Removed) {
      text += R"(","path":)";
      text += quoted(change.path);
    } else {
      text += R"(","document":)";
      text += entryText(*change.entry, showing);
    }
    text += R"(,"oldIndex":)";
    text += std::to_string(change.oldIndex);
    text += R"(,"newIndex":)";
    text += std::to_string(change.newIndex);
    text += '}';
  }
  text += ']';
  return text;
}

// The list must begin with its bracket: "[]" leaves "]" after the head, giving "changes":[]}. An
// empty view would make substr(1) throw.
std::string changesSnapshotText(std::int64_t id, std::int64_t version, std::string_view changeList) {
  std::string text = changesHead(id, version);
  text.reserve(text.size() + changeList.size() + 1);
  // The head ends with the list's opening bracket.
  text.append(changeList.substr(1));
  text += '}';
  return text;
}

std::string changesSnapshotText(std::int64_t id, std::int64_t version, const std::vector<Change>& changes,
                                const Showing* showing) {
  return changesSnapshotText(id, version, changeListText(changes, showing));
}

std::string errorText(std::optional<std::int64_t> id, const std::string& code, const std::string& message) {
  nlohmann::json body = {{"type", "error"}, {"code", code}, {"message", message}};
  // An error tied to no subscription still has the key, as null.
  body["id"] = id ? nlohmann::json(*id) : nlohmann::json(nullptr);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kovrel::server::live
