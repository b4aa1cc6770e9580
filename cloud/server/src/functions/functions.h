#pragma once

// The server's own functions, reached over HTTP (see cloud/PROTOCOL.md, "Functions"):
//   HTTPS functions    GET /functions/<name>?...  and  POST /functions/<name> with a JSON body;
//                      the function chooses the status and the JSON body of the answer.
//   callable functions POST /callable/<name> with {"data": {...}}, answered 200 {"result": ...};
//                      a cloud::Error thrown by the function becomes its code's status with
//                      {"error": {"status": code, "message": message}}.
// Both need a session, except callables registered as open (existence checks that run before
// anyone signs in): those take a session when one comes and answer without. Functions are
// registered at start-up, before the server accepts connections; the table is read-only
// afterwards, so lookups need no lock.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/caller.h"
#include "http/request.h"
#include "http/router.h"

namespace kovrel::server {

struct HttpsCall {
  http::Method method = http::Method::Get;  // Get or Post
  std::map<std::string, std::string> query;  // percent-decoded query parameters
  nlohmann::json body;                       // POST: the parsed body ({} when empty); GET: null
  std::optional<Caller> caller;
  std::string baseUrl;  // "http(s)://host:port" as the client addressed the server
};

struct HttpsResult {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
};

struct CallableCall {
  Caller caller;  // empty (no uid) for an open callable called without a session
  nlohmann::json data = nlohmann::json::object();  // always an object
  std::string baseUrl;
  std::string remoteAddress;  // the client's IP address
};

struct CallableOptions {
  // Reachable without a session. Only for functions that reveal nothing a stranger may not know.
  bool open = false;
};

using HttpsFunction = std::function<boost::asio::awaitable<HttpsResult>(const HttpsCall&)>;
// Returns the call's result (any JSON); throws cloud::Error to refuse.
using CallableFunction = std::function<boost::asio::awaitable<nlohmann::json>(const CallableCall&)>;

class Functions {
 public:
  // A second function of the same kind under the same name replaces the first.
  void addHttps(std::string name, HttpsFunction function);
  void addCallable(std::string name, CallableFunction function, CallableOptions options = {});

  // nullptr for an unknown name.
  const HttpsFunction* https(const std::string& name) const;
  const CallableFunction* callable(const std::string& name) const;
  bool isOpenCallable(const std::string& name) const;
  std::vector<std::string> openCallables() const;

 private:
  struct Callable {
    CallableFunction function;
    CallableOptions options;
  };
  std::map<std::string, HttpsFunction, std::less<>> _https;
  std::map<std::string, Callable, std::less<>> _callable;
};

// Registers the routes. Open callables get routes of their own that need no session, so every
// callable is registered before this runs.
void registerFunctionRoutes(http::Router& router, Functions& functions);

// The callable answer for a refusal: {"error": {"status": code, "message": message}} with the
// code's HTTP status.
http::Response callableError(const std::string& code, const std::string& message);

// HTTPS "echo" answers {"method", "query", "body", "uid", "email"}; callable "echo" answers
// {"data": data, "uid": uid}. They let a client check its session and the transport end to end.
void registerBuiltinTestFunctions(Functions& functions);

}  // namespace kovrel::server
