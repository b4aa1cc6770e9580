#pragma once

// The route table. Every module registers its routes at start-up (before the server accepts
// connections); the table is read-only afterwards, so lookups need no lock.
//
// Handlers run on the server's thread pool as coroutines. A handler that throws cloud::Error is
// answered with that error; any other exception becomes `internal` (and is logged without the
// request body, which may hold a password).

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/request.h"

namespace kovrel::server::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

struct RouteOptions {
  // Open routes need no session (sign-up, sign-in, reset, public downloads).
  bool open = false;
  // The body is streamed to a temporary file (Request::bodyFile) instead of memory.
  bool streamBody = false;
  // Largest accepted body; larger requests get 413 resource-exhausted before the body is read.
  std::size_t bodyLimit = 1 << 20;
};

// Resolves a bearer token to the caller, or nullopt when the token is unknown or expired. It may
// throw cloud::Error to say more (expired-token): a route that needs a session answers with it.
using Authenticator = std::function<std::optional<Caller>(const std::string& token)>;

class Router {
 public:
  // `pattern` is an exact path, or a prefix ending in "/*" that matches every path below it (the
  // rest goes to Request::routeRest).
  void add(Method method, std::string pattern, Handler handler, RouteOptions options = {});

  struct Match {
    const Handler* handler = nullptr;
    const RouteOptions* options = nullptr;
    std::string rest;
    bool pathKnown = false;  // some route has this path, with another method
  };
  Match find(Method method, const std::string& path) const;

  void setAuthenticator(Authenticator authenticator) { _authenticator = std::move(authenticator); }
  const Authenticator& authenticator() const { return _authenticator; }

 private:
  struct Route {
    Method method;
    std::string pattern;
    bool prefix;
    Handler handler;
    RouteOptions options;
  };
  std::vector<Route> _routes;
  Authenticator _authenticator;
};

}  // namespace kovrel::server::http
