#pragma once

// The stored form of a document's fields is MessagePack of their wire JSON (the wire codec keeps
// integers, doubles and the tagged kinds apart). Reading it back through a JSON tree costs more
// than the rest of a read; the functions here work on the bytes themselves: readStoredFields()
// builds the values, appendStoredFieldsText() writes the fields' wire text without building them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kovrel/cloud/value.h"

namespace kovrel::server {

// The fields `bytes` hold, as cloud::wire::decodeFields(nlohmann::json::from_msgpack(bytes))
// gives them; nullopt for anything outside what the store writes (a kind, tag or shape it never
// stores, bytes left over, a truncated item), which the caller reads the long way, for its error.
std::optional<cloud::Map> readStoredFields(std::span<const std::uint8_t> bytes);

// Of those fields only the top-level ones `names` lists (what a query filters and orders by);
// the others are checked as appendStoredFieldsText() reads them, not built. nullopt wherever
// either of the two would not take the bytes.
std::optional<cloud::Map> readStoredFields(std::span<const std::uint8_t> bytes, std::span<const std::string> names);

// Appends the wire text of the fields `bytes` hold: exactly what cloud::wire::appendText() writes
// as "fields" for a document whose fields readStoredFields(bytes) gives. False, with `out` as it
// was, for anything outside what the store writes (the caller then goes the long way).
bool appendStoredFieldsText(std::string& out, std::span<const std::uint8_t> bytes);

// readStoredFields(), else the long way through a JSON tree; what neither reads throws
// cloud::Error(internal) naming the document `path`.
cloud::Map decodeStoredFields(std::span<const std::uint8_t> bytes, std::string_view path);

}  // namespace kovrel::server
