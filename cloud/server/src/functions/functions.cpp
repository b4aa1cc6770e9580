/*
 * Keeps two name tables of server functions and turns HTTP requests into calls on them.
 * Registration fills the tables, the routes are built from them, and each request then looks up
 * its function by name, packs its input into a call object and awaits the result. The two kinds
 * differ in how they fail: an error from an HTTPS function leaves the handler for the HTTP layer
 * to answer, while a callable's error is caught here and wrapped in the callable shape. Lookups
 * return pointers into the tables, so an entry must not be replaced while a call is using it.
 */
#include "functions/functions.h"

#include <exception>
#include <iostream>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::server {

namespace {

using http::Method;
using http::Request;
using http::Response;

[[noreturn]] void unknownFunction(const std::string& name) {
  throw cloud::Error(cloud::code::kNotFound, "There is no function named \"" + name + "\".");
}

boost::asio::awaitable<Response> serveHttps(const Functions& functions, Request& request) {
  const HttpsFunction* function = functions.https(request.routeRest);
  if (!function) unknownFunction(request.routeRest);

  HttpsCall call;
  call.method = request.method;
  call.query = request.query;
  // A GET leaves the body null. A POST without any bytes is read as {}, because empty text is not
  // valid JSON.
  if (request.method == Method::Post) {
    call.body = cloud::wire::parse(request.body.empty() ? std::string_view("{}") : std::string_view(request.body));
  }
  call.caller = request.caller;
  call.baseUrl = request.baseUrl;

  HttpsResult result = co_await (*function)(call);
  co_return Response::json(result.body, result.status);
}

// Every answer under /callable/ has the callable shape, including the refusals that happen
// before the function runs (unknown name, malformed body).
boost::asio::awaitable<Response> serveCallable(const Functions& functions, std::string name, Request& request) {
  std::string code;
  std::string message;
  try {
    const CallableFunction* function = functions.callable(name);
    if (!function) unknownFunction(name);

    CallableCall call;
    // An open route lets a request through even when its token was refused, so an expired token
    // leaves the request without a caller and the function sees an empty uid instead of an error.
    if (functions.isOpenCallable(name)) {
      if (request.caller) call.caller = *request.caller;
    } else {
      call.caller = request.requireCaller();
    }
    call.baseUrl = request.baseUrl;
    call.remoteAddress = request.remoteAddress;
    nlohmann::json body = request.jsonBody();
    // A missing "data" and {"data": null} both keep the default empty object, while {"data": [1]}
    // is refused, so functions can rely on getting an object.
    if (auto data = body.find("data"); data != body.end() && !data->is_null()) {
      if (!data->is_object()) throw cloud::Error(cloud::code::kInvalidArgument, "\"data\" must be a JSON object.");
      call.data = std::move(*data);
    }

    nlohmann::json result = co_await (*function)(call);
    co_return Response::json({{"result", std::move(result)}});
  } catch (const cloud::Error& error) {
    code = error.code();
    message = error.what();
  } catch (const std::exception& error) {
    // The function's own failure text may hold anything, so the caller gets a plain message and
    // the log gets the detail (never the request's data).
    std::cerr << "callable " << name << " failed: " << error.what() << '\n';
    code = cloud::code::kInternal;
    message = "The function failed.";
  }
  co_return callableError(code, message);
}

}  // namespace

void Functions::addHttps(std::string name, HttpsFunction function) {
  _https.insert_or_assign(std::move(name), std::move(function));
}

void Functions::addCallable(std::string name, CallableFunction function, CallableOptions options) {
  _callable.insert_or_assign(std::move(name), Callable{std::move(function), options});
}

const HttpsFunction* Functions::https(const std::string& name) const {
  auto it = _https.find(name);
  // Map nodes stay in place when other names are added, so the pointer remains valid until this
  // entry itself is replaced.
  return it == _https.end() ? nullptr : &it->second;
}

const CallableFunction* Functions::callable(const std::string& name) const {
  auto it = _callable.find(name);
  return it == _callable.end() ? nullptr : &it->second.function;
}

bool Functions::isOpenCallable(const std::string& name) const {
  auto it = _callable.find(name);
  return it != _callable.end() && it->second.options.open;
}

std::vector<std::string> Functions::openCallables() const {
  std::vector<std::string> names;
  for (const auto& [name, callable] : _callable) {
    if (callable.options.open) names.push_back(name);
  }
  return names;
}

Response callableError(const std::string& code, const std::string& message) {
  return Response::json({{"error", {{"status", code}, {"message", message}}}}, cloud::httpStatusFor(code));
}

void registerFunctionRoutes(http::Router& router, Functions& functions) {
  // The handlers hold `functions` by reference, so it must outlive the router.
  auto https = [&functions](Request& request) { return serveHttps(functions, request); };
  router.add(Method::Get, "/functions/*", https);
  router.add(Method::Post, "/functions/*", https);
  // Exact routes come first in the table, so an open callable's own route wins over the prefix.
  http::RouteOptions open;
  open.open = true;
  // Each handler needs its own copy of the name, since the list ends with this loop. A callable
  // made open after this point gets no route here and is reached only through the prefix route
  // below, which demands a session.
  for (auto& name : functions.openCallables()) {
    router.add(
        Method::Post, "/callable/" + name,
        [&functions, name](Request& request) { return serveCallable(functions, name, request); }, open);
  }
  router.add(Method::Post, "/callable/*",
             [&functions](Request& request) { return serveCallable(functions, request.routeRest, request); });
}

void registerBuiltinTestFunctions(Functions& functions) {
  functions.addHttps("echo", [](const HttpsCall& call) -> boost::asio::awaitable<HttpsResult> {
    nlohmann::json query = nlohmann::json::object();
    for (const auto& [key, value] : call.query) query[key] = value;
    HttpsResult result;
    // Without a caller, uid and email are null, not empty text.
    result.body = {
        {"method", call.method == Method::Post ? "POST" : "GET"},
        {"query", std::move(query)},
        {"body", call.body},
        {"uid", call.caller ? nlohmann::json(call.caller->uid) : nlohmann::json()},
        {"email", call.caller ? nlohmann::json(call.caller->email) : nlohmann::json()},
    };
    co_return result;
  });

  // Registered without the open option, so the caller is always filled in here.
  functions.addCallable("echo", [](const CallableCall& call) -> boost::asio::awaitable<nlohmann::json> {
    co_return nlohmann::json{{"data", call.data}, {"uid", call.caller.uid}};
  });
}

}  // namespace kovrel::server
