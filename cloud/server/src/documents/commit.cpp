/*
 * Turns a commit request body into checked writes, and the store's result back into an answer.
 * prepareCommit decodes and validates the list, asks the rules about it, and returns it with a
 * check for the store to run and a separate list of the paths. The caller can then move the writes
 * away and still hand the paths to commitAnswer, which reports one result per write in request
 * order.
 */
#include "documents/commit.h"

#include <string_view>
#include <unordered_map>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::server {

namespace {

using cloud::Error;
using cloud::wire::Json;

[[noreturn]] void invalid(const std::string& message) { throw Error(cloud::code::kInvalidArgument, message); }

std::vector<cloud::Write> decodeWrites(const Json& body) {
  const auto found = body.find("writes");
  if (found == body.end()) invalid("The request needs \"writes\".");
  const auto& json = *found;
  if (!json.is_array()) invalid("\"writes\" must be a list.");
  // Refuses an oversized list before reserving or decoding anything.
  if (json.size() > cloud::kMaxWritesPerCommit) {
    invalid("A commit holds at most " + std::to_string(cloud::kMaxWritesPerCommit) + " writes.");
  }
  std::vector<cloud::Write> writes;
  writes.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    try {
      writes.push_back(cloud::wire::decodeWrite(json[i]));
    } catch (const Error& e) {
      // Keeps the error's code and puts the zero-based position in front, so a bad third write
      // reads "writes[2]: ...".
      throw Error(e.code(), "writes[" + std::to_string(i) + "]: " + e.what());
    }
  }
  cloud::validateWrites(writes);
  return writes;
}

}  // namespace

PreparedCommit prepareCommit(const Rules& rules, const Caller& caller, const Json& body) {
  PreparedCommit prepared;
  prepared.writes = decodeWrites(body);
  rules.checkWrites(caller, prepared.writes);
  prepared.paths.reserve(prepared.writes.size());
  for (const auto& write : prepared.writes) prepared.paths.push_back(write.path.str());
  prepared.check = rules.commitCheck(caller, prepared.writes);
  return prepared;
}

Json commitAnswer(const std::vector<std::string>& paths, const cloud::CommitResult& result) {
  std::unordered_map<std::string_view, const cloud::DocumentChange*> changeOf;
  for (const auto& change : result.changes) changeOf.emplace(change.path.str(), &change);
  auto results = Json::array();
  for (const auto& path : paths) {
    auto it = changeOf.find(path);
    // A path with no change in the result, or whose change leaves no document, gets a null
    // version; two writes to one path both report the same version.
    bool exists = it != changeOf.end() && it->second->after;
    results.push_back(Json{{"path", path}, {"version", exists ? Json(it->second->after->version) : Json(nullptr)}});
  }
  return Json{{"version", result.version},
              {"commitTime", cloud::wire::formatTimestamp(result.commitTime)},
              {"results", std::move(results)}};
}

}  // namespace kovrel::server
