#pragma once

// The JSON wire codec (see cloud/PROTOCOL.md for the encoding).
//
// Decoding never trusts its input: every malformed value throws cloud::Error(invalid-argument)
// with a message that says what was wrong and where.

#include <nlohmann/json.hpp>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/query.h"
#include "kovrel/cloud/value.h"
#include "kovrel/cloud/write.h"

namespace kovrel::cloud::wire {

using Json = nlohmann::json;

// Nesting depth beyond which a value is refused.
inline constexpr int kMaxDepth = kMaxValueDepth;

Json encode(const Value& value);
Value decodeValue(const Json& json);

Json encodeFields(const Map& fields);
Map decodeFields(const Json& json);

Json encode(const Document& doc);
Document decodeDocument(const Json& json);
// The text of encode(doc) as dump() writes it (compact, invalid UTF-8 replaced), written
// directly: no JSON tree is built on the way.
std::string encodeText(const Document& doc);
// The same text appended to `out`.
void appendText(std::string& out, const Document& doc);

// Pieces of that text, for writers that make it from another form of the same document (the
// store's encoding, say): each appends exactly what appendText() writes for the value.
// A text, quoted and escaped.
void appendQuoted(std::string& out, std::string_view text);
// A double: its shortest form, or its tagged spelling when it is not finite.
void appendDouble(std::string& out, double d);
// A timestamp's RFC 3339 text, quoted (no tag). Throws cloud::Error(invalid-argument) outside
// years 1 to 9999, as formatTimestamp() does.
void appendQuotedTimestamp(std::string& out, Timestamp t);

Json encode(const Query& query);
// Also runs Query::validate(), so a decoded query is always a supported one.
Query decodeQuery(const Json& json);

Json encode(const Write& write);
// Also runs validateWrite().
Write decodeWrite(const Json& json);

// RFC 3339 text with six fractional digits and "Z", and back.
std::string formatTimestamp(Timestamp t);
Timestamp parseTimestamp(std::string_view text);

// Parses a request body; malformed JSON throws cloud::Error(invalid-argument) that says where.
// Also refused: integers beyond the 64-bit range (which nlohmann would turn into doubles) and
// nesting deeper than any valid body needs.
Json parse(std::string_view text);

Json errorBody(const std::string& code, const std::string& message);

}  // namespace kovrel::cloud::wire
