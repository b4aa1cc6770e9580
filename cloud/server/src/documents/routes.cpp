#include "documents/routes.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::server {

namespace {

using boost::asio::awaitable;
using cloud::Error;
using cloud::wire::Json;

constexpr std::size_t kCommitBodyLimit = 4 << 20;

[[noreturn]] void invalid(const std::string& message) { throw Error(cloud::code::kInvalidArgument, message); }

const Json& member(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end()) invalid(std::string("The request needs \"") + name + "\".");
  return *it;
}

cloud::Path documentPath(const Json& body) {
  const auto& text = member(body, "path");
  if (!text.is_string()) invalid("\"path\" must be a text.");
  auto path = cloud::Path::parse(text.get<std::string>());
  if (!path.isDocument()) invalid("'" + path.str() + "' is not a document path.");
  return path;
}

cloud::Query decodeQuery(const Json& body) {
  const auto& json = member(body, "query");
  if (!json.is_object()) invalid("\"query\" must be an object.");
  auto query = cloud::wire::decodeQuery(json);
  query.validate();
  return query;
}

std::vector<cloud::Write> decodeWrites(const Json& body) {
  const auto& json = member(body, "writes");
  if (!json.is_array()) invalid("\"writes\" must be a list.");
  if (json.size() > cloud::kMaxWritesPerCommit) {
    invalid("A commit holds at most " + std::to_string(cloud::kMaxWritesPerCommit) + " writes.");
  }
  std::vector<cloud::Write> writes;
  writes.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    try {
      writes.push_back(cloud::wire::decodeWrite(json[i]));
    } catch (const Error& e) {
      throw Error(e.code(), "writes[" + std::to_string(i) + "]: " + e.what());
    }
  }
  cloud::validateWrites(writes);
  return writes;
}

// POST /v1/documents:get {"path"} -> {"document": document or null}
awaitable<http::Response> getDocument(DocumentStore& store, const Rules& rules, http::Request& request) {
  const auto& caller = request.requireCaller();
  auto path = documentPath(request.jsonBody());
  rules.checkGet(caller, path);
  auto doc = store.get(path);
  co_return http::Response::json(
      Json{{"document", doc ? cloud::wire::encode(rules.shown(caller, std::move(*doc))) : Json(nullptr)}});
}

// POST /v1/documents:query {"query"} -> {"documents": [document...]}
awaitable<http::Response> runQuery(DocumentStore& store, const Rules& rules, http::Request& request) {
  const auto& caller = request.requireCaller();
  auto query = decodeQuery(request.jsonBody());
  rules.checkQuery(caller, query);
  auto documents = Json::array();
  for (auto& doc : store.query(query)) documents.push_back(cloud::wire::encode(rules.shown(caller, std::move(doc))));
  co_return http::Response::json(Json{{"documents", std::move(documents)}});
}

// POST /v1/documents:commit {"writes"} -> {"version", "commitTime", "results": [{"path", "version"}]}
awaitable<http::Response> commitWrites(DocumentStore& store, const Rules& rules, http::Request& request) {
  const auto& caller = request.requireCaller();
  auto writes = decodeWrites(request.jsonBody());
  rules.checkWrites(caller, writes);

  std::vector<std::string> paths;
  paths.reserve(writes.size());
  for (const auto& write : writes) paths.push_back(write.path.str());

  auto check = rules.commitCheck(caller, writes);
  auto result = co_await commitAsync(store, std::move(writes), std::move(check));

  // A result per write: the version its document has after the commit, null when it is gone.
  std::unordered_map<std::string_view, const cloud::DocumentChange*> changeOf;
  for (const auto& change : result.changes) changeOf.emplace(change.path.str(), &change);
  auto results = Json::array();
  for (const auto& path : paths) {
    auto it = changeOf.find(path);
    bool exists = it != changeOf.end() && it->second->after;
    results.push_back(Json{{"path", path}, {"version", exists ? Json(it->second->after->version) : Json(nullptr)}});
  }
  co_return http::Response::json(Json{{"version", result.version},
                                      {"commitTime", cloud::wire::formatTimestamp(result.commitTime)},
                                      {"results", std::move(results)}});
}

}  // namespace

void registerDocumentRoutes(http::Router& router, DocumentStore& store, const Rules& rules) {
  router.add(http::Method::Post, "/v1/documents:get",
             [&store, &rules](http::Request& request) { return getDocument(store, rules, request); });
  router.add(http::Method::Post, "/v1/documents:query",
             [&store, &rules](http::Request& request) { return runQuery(store, rules, request); });
  http::RouteOptions commitOptions;
  commitOptions.bodyLimit = kCommitBodyLimit;
  router.add(
      http::Method::Post, "/v1/documents:commit",
      [&store, &rules](http::Request& request) { return commitWrites(store, rules, request); }, commitOptions);
}

}  // namespace kovrel::server
