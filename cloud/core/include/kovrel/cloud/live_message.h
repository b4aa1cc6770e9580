#pragma once

// Messages of the live protocol read straight from their text (see cloud/PROTOCOL.md, "Live
// queries"): a snapshot of thousands of documents is parsed by simdjson, whose vector
// instructions find its structure far faster than a character-by-character lexer, and decoded
// from there into documents, with no JSON tree of it built (and freed) on the way.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::cloud::wire {

struct LiveMessage {
  struct Change {
    std::string type;  // "added", "modified" or "removed"
    std::string path;  // of a removal
    std::optional<Document> document;
  };

  // The message's members but "documents" and "changes"; only those whose values are not objects
  // or arrays (the envelope's: type, id, version, full, code, message).
  Json head = Json::object();
  std::optional<std::vector<Document>> documents;
  std::optional<std::vector<Change>> changes;
};

// Reads one message as decodeDocument() reads its documents. Throws cloud::Error(invalid-argument)
// for anything it does not read that way: malformed JSON, a malformed document, a shape the
// protocol does not have. Such a text is left to parse() and decodeDocument(), whose errors say
// what is wrong and where.
LiveMessage parseLiveMessage(std::string_view text);

}  // namespace kovrel::cloud::wire
