#pragma once

// The texts the hub sends (PROTOCOL.md, "Live subscriptions"), built by hand around the
// documents' cached JSON so that a document shown by many subscriptions is encoded once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "live/result.h"

namespace kovrel::server::live {

// How one subscription shows its documents: those that `isPublic` names in their public form,
// the others whole. A subscription without one shows every document whole.
struct Showing {
  std::function<bool(const cloud::Path&)> isPublic;
  PublicForm form;
};
// The text of `entry` as `showing` (may be null) shows it.
const std::string& entryText(const Entry& entry, const Showing* showing);
// The text of `doc` as `showing` (may be null) shows it, made anew.
std::string documentText(const cloud::Document& doc, const Showing* showing);
// The same text appended to `out`.
void appendDocumentText(std::string& out, const cloud::Document& doc, const Showing* showing);
// The same for a document as a read found it, written from its encoded fields where it is shown
// whole; one shown in its public form (or whose encoding the fast path does not take) is decoded
// first, into `stored.document`.
void appendDocumentText(std::string& out, DocumentStore::StoredDocument& stored, const Showing* showing);
// The whole document of `stored`, its fields decoded where they are still encoded.
cloud::Document wholeDocument(DocumentStore::StoredDocument&& stored);

// {"type":"snapshot","full":true,"documents":[...],"id":..,"version":..}: the id and the version
// last, so that a text whose documents were written before they were known takes them at its end.
std::string fullSnapshotText(std::int64_t id, std::int64_t version, std::span<const EntryPtr> documents,
                             const Showing* showing = nullptr);
// The same in pieces: the start, up to the documents; then the end, after them.
std::string_view fullSnapshotStart();
void appendFullSnapshotEnd(std::string& text, std::int64_t id, std::int64_t version);
// {"type":"snapshot","id":..,"version":..,"full":false,"changes":[...]}
std::string changesSnapshotText(std::int64_t id, std::int64_t version, const std::vector<Change>& changes,
                                const Showing* showing = nullptr);
// The same in two steps, for changes that several subscriptions send: the list "[...]" once, then
// each subscription's text around it.
std::string changeListText(const std::vector<Change>& changes, const Showing* showing = nullptr);
std::string changesSnapshotText(std::int64_t id, std::int64_t version, std::string_view changeList);
// {"type":"error","id":.. or null,"code":..,"message":..}
std::string errorText(std::optional<std::int64_t> id, const std::string& code, const std::string& message);

}  // namespace kovrel::server::live
