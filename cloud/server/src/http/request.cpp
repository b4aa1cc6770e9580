/*
 * Gives handlers checked access to a parsed request and builds the responses they return; a failed
 * check throws cloud::Error, which Response::error turns into a JSON answer with the matching
 * status.
 */
#include "http/request.h"

#include "kovrel/cloud/wire.h"

namespace kovrel::server::http {

const std::string* Request::header(const std::string& lowerCaseName) const {
  auto it = headers.find(lowerCaseName);
  // Points into `headers`, so it is valid only while that entry stays in the map.
  return it == headers.end() ? nullptr : &it->second;
}

const Caller& Request::requireCaller() const {
  if (!caller) throw cloud::Error(cloud::code::kUnauthenticated, "This request needs a signed-in user.");
  return *caller;
}

nlohmann::json Request::jsonBody() const {
  // An empty body counts as {}, while a body of [] parses but fails the object check.
  auto json = cloud::wire::parse(body.empty() ? std::string_view("{}") : std::string_view(body));
  if (!json.is_object()) throw cloud::Error(cloud::code::kInvalidArgument, "The request body must be a JSON object.");
  return json;
}

Response Response::json(const nlohmann::json& body, int status) {
  Response r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Response Response::error(const cloud::Error& error) {
  return json(cloud::wire::errorBody(error.code(), error.what()), cloud::httpStatusFor(error.code()));
}

Response Response::html(std::string body, int status) {
  Response r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

}  // namespace kovrel::server::http
