#pragma once

// What chat-load needs from the live-subscription messages and the message ids it writes.
//
// A message id is a document id (20 characters of [A-Za-z0-9]) that names its own writer and
// sequence number, so a listener can attribute an arrival without sharing a table with the
// writers: 3 base-62 digits of the writer index, 6 of its sequence number, then random filler.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kovrel::bench {

inline constexpr std::size_t kMessageIdLength = 20;
inline constexpr std::uint32_t kMaxWriters = 62 * 62 * 62;
inline constexpr std::uint64_t kMaxSequence = 62ULL * 62 * 62 * 62 * 62 * 62;

// One number per (writer, sequence) pair; the sequence stays below 2^40.
inline std::uint64_t messageKey(std::uint32_t writer, std::uint64_t sequence) {
  return (static_cast<std::uint64_t>(writer) << 40) | sequence;
}

std::string makeMessageId(std::uint32_t writer, std::uint64_t sequence, std::mt19937_64& random);

// The key of a message id made by makeMessageId; nullopt for any other document id. Takes a
// document id or a whole document path (the id is its last segment).
std::optional<std::uint64_t> messageKeyOf(std::string_view idOrPath);

// The parts of one server-to-client message of GET /v1/listen that the listeners use.
struct ListenMessage {
  std::string type;  // "snapshot", "error", ...
  std::int64_t id = -1;
  bool full = false;
  // Paths of the documents this message brings: every document of a full snapshot, and the
  // document of each "added" change of a delta.
  std::vector<std::string> addedPaths;
  std::string errorCode;

  void clear();
};

// Reads `text` without building a JSON tree (the documents' fields are skipped). Returns false
// when the text is not valid JSON; `out` is cleared first.
bool readListenMessage(std::string_view text, ListenMessage& out);

}  // namespace kovrel::bench
