#include "live/messages.h"

#include <nlohmann/json.hpp>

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
  return "modified";
}

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string snapshotHead(std::int64_t id, std::int64_t version, bool full) {
  std::string text = R"({"type":"snapshot","id":)";
  text += std::to_string(id);
  text += R"(,"version":)";
  text += std::to_string(version);
  text += full ? R"(,"full":true,"documents":[)" : R"(,"full":false,"changes":[)";
  return text;
}

}  // namespace

const std::string& entryText(const Entry& entry, const Showing* showing) {
  if (showing && showing->isPublic(entry.doc().path)) return entry.publicJson(showing->form);
  return entry.json();
}

std::string fullSnapshotText(std::int64_t id, std::int64_t version, std::span<const EntryPtr> documents,
                             const Showing* showing) {
  std::size_t size = 64;
  for (const auto& entry : documents) size += entryText(*entry, showing).size() + 1;
  std::string text = snapshotHead(id, version, true);
  text.reserve(size);
  bool first = true;
  for (const auto& entry : documents) {
    if (!first) text += ',';
    first = false;
    text += entryText(*entry, showing);
  }
  text += "]}";
  return text;
}

std::string changesSnapshotText(std::int64_t id, std::int64_t version, const std::vector<Change>& changes,
                                const Showing* showing) {
  std::string text = snapshotHead(id, version, false);
  bool first = true;
  for (const auto& change : changes) {
    if (!first) text += ',';
    first = false;
    text += R"({"type":")";
    text += kindName(change.kind);
    if (change.kind == Change::Kind::Removed) {
      text += R"(","path":)";
      text += quoted(change.entry->doc().path.str());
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
  text += "]}";
  return text;
}

std::string errorText(std::optional<std::int64_t> id, const std::string& code, const std::string& message) {
  nlohmann::json body = {{"type", "error"}, {"code", code}, {"message", message}};
  body["id"] = id ? nlohmann::json(*id) : nlohmann::json(nullptr);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kovrel::server::live
