#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/caller.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server::http {

enum class Method { Get, Post, Put, Delete, Options };

struct Request {
  Method method = Method::Get;
  std::string path;                          // percent-decoded path, without the query
  std::map<std::string, std::string> query;  // percent-decoded query parameters
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;                          // the body, unless the route streams it to a file
  std::string bodyFile;                      // for streamed routes: a temporary file holding the body
  std::string remoteAddress;                 // the peer's IP address
  std::string baseUrl;                       // "http://host:port" as the client addressed the server
  std::string routeRest;                     // for prefix routes: the part of `path` after the prefix
  std::optional<Caller> caller;              // the signed-in caller, when a valid token came with it

  const std::string* header(const std::string& lowerCaseName) const;
  // The caller, or throws cloud::Error(unauthenticated).
  const Caller& requireCaller() const;
  // The body parsed as a JSON object; throws cloud::Error(invalid-argument) otherwise.
  nlohmann::json jsonBody() const;
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string filePath;  // when set, the body is streamed from this file

  static Response json(const nlohmann::json& body, int status = 200);
  static Response error(const cloud::Error& error);
  static Response html(std::string body, int status = 200);
};

}  // namespace kovrel::server::http
