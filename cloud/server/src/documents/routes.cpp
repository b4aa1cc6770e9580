/*
 * Answers the get, query and commit requests for documents. Each handler first requires a caller,
 * then decodes the body, asks the rules, and only then turns to the store; refusals are thrown as
 * errors along the way. Reads pass each document through the rules once more before encoding it,
 * while commits go through prepareCommit and commitAnswer. The handlers are coroutines holding
 * references to the store, rules and request, so these must live until the handler finishes.
 */
#include "documents/routes.h"

#include <string>
#include <vector>

#include "documents/commit.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::server {

namespace {

using boost::asio::awaitable;
using cloud::Error;
using cloud::wire::Json;

[[noreturn]] void invalid(const std::string& message) { throw Error(cloud::code::kInvalidArgument, message); }

// The returned reference points into `body`, which must outlive its use. A body that is no JSON
// object has no members to find, so it gets the same refusal as a missing member.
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

// POST /v1/documents:get {"path"} -> {"document": document or null}
awaitable<http::Response> getDocument(DocumentStore& store, const Rules& rules, http::Request& request) {
  const auto& caller = request.requireCaller();
  auto path = documentPath(request.jsonBody());
  // A refusal comes before the lookup, so a missing document is answered with null only to a
  // caller the rules let ask.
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
  auto prepared = prepareCommit(rules, caller, request.jsonBody());
  // Moves out the writes and the check but leaves `prepared.paths`, which the answer needs after
  // the wait.
  auto result = co_await commitAsync(store, std::move(prepared.writes), std::move(prepared.check));
  co_return http::Response::json(commitAnswer(prepared.paths, result));
}

}  // namespace

void registerDocumentRoutes(http::Router& router, DocumentStore& store, const Rules& rules) {
  router.add(http::Method::Post, "/v1/documents:get",
             [&store, &rules](http::Request& request) { return getDocument(store, rules, request); });
  router.add(http::Method::Post, "/v1/documents:query",
             [&store, &rules](http::Request& request) { return runQuery(store, rules, request); });
  http::RouteOptions commitOptions;
  // Of the three routes only this one sets a limit, 4 << 20 or 4,194,304 bytes; the other two are
  // added without options.
  commitOptions.bodyLimit = kCommitBodyLimit;
  router.add(
      http::Method::Post, "/v1/documents:commit",
      [&store, &rules](http::Request& request) { return commitWrites(store, rules, request); }, commitOptions);
}

}  // namespace kovrel::server
