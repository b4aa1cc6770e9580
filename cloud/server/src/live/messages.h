#pragma once

// The texts the hub sends (PROTOCOL.md, "Live subscriptions"), built by hand around the
// documents' cached JSON so that a document shown by many subscriptions is encoded once.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "live/result.h"

namespace kovrel::server::live {

// {"type":"snapshot","id":..,"version":..,"full":true,"documents":[...]}
std::string fullSnapshotText(std::int64_t id, std::int64_t version, std::span<const EntryPtr> documents);
// {"type":"snapshot","id":..,"version":..,"full":false,"changes":[...]}
std::string changesSnapshotText(std::int64_t id, std::int64_t version, const std::vector<Change>& changes);
// {"type":"error","id":.. or null,"code":..,"message":..}
std::string errorText(std::optional<std::int64_t> id, const std::string& code, const std::string& message);

}  // namespace kovrel::server::live
