/*
 * Builds a caller and a request, then runs the matching handler to its end on the calling thread,
 * with no socket involved. Each call gets its own io_context, so no work queued by one handler
 * reaches the next. The answer comes back as a plain response whose body can be parsed as JSON.
 */
#pragma once

// Calls a route in-process the way the transport does: the router finds the handler, the handler
// runs as a coroutine, and a cloud::Error it throws is answered as the transport answers it.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "common/caller.h"
#include "http/router.h"
#include "kovrel/cloud/company.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server::testing {

// The domain is derived from the address, so the two agree, and the session counts as fresh and
// verified.
inline Caller callerFor(const std::string& uid, const std::string& email) {
  Caller caller;
  caller.uid = uid;
  caller.email = email;
  caller.domain = cloud::companyRoot(email);
  caller.authTime = cloud::Timestamp::now();
  caller.emailVerified = true;
  return caller;
}

inline http::Request makeRequest(http::Method method, std::string path, std::string body = {}) {
  http::Request request;
  request.method = method;
  request.path = std::move(path);
  request.body = std::move(body);
  request.baseUrl = "http://127.0.0.1:8417";
  return request;
}

inline http::Response callRoute(const http::Router& router, http::Request request) {
  auto match = router.find(request.method, request.path);
  if (!match.handler) {
    ADD_FAILURE() << "no route for " << request.path;
    return http::Response::json({}, 404);
  }
  request.routeRest = match.rest;
  boost::asio::io_context io;
  http::Response response;
  std::exception_ptr failure;
  // Capturing the locals by reference works because they outlive io.run() below, which runs this
  // handler.
  boost::asio::co_spawn(io, (*match.handler)(request), [&](std::exception_ptr error, http::Response answer) {
    if (!error) {
      response = std::move(answer);
      return;
    }
    try {
      std::rethrow_exception(error);
    } catch (const cloud::Error& e) {
      response = http::Response::error(e);
    } catch (...) {
      // Kept until io.run() is over, so an unexpected exception reaches the test instead of
      // passing for an answer.
      failure = std::current_exception();
    }
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return response;
}

inline nlohmann::json bodyOf(const http::Response& response) { return nlohmann::json::parse(response.body); }

}  // namespace kovrel::server::testing
