#pragma once

// The stored form of a document's fields is MessagePack of their wire JSON (the wire codec keeps
// integers, doubles and the tagged kinds apart). Reading it back through a JSON tree costs more
// than the rest of a read; readStoredFields() builds the values straight from the bytes.

#include <cstdint>
#include <optional>
#include <span>

#include "kovrel/cloud/value.h"

namespace kovrel::server {

// The fields `bytes` hold, as cloud::wire::decodeFields(nlohmann::json::from_msgpack(bytes))
// gives them; nullopt for anything outside what the store writes (a kind, tag or shape it never
// stores, bytes left over, a truncated item), which the caller reads the long way, for its error.
std::optional<cloud::Map> readStoredFields(std::span<const std::uint8_t> bytes);

}  // namespace kovrel::server
