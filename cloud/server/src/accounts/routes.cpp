/*
 * Connects the HTTP routes of the accounts service to Accounts. registerAccountRoutes() binds each
 * path to a small coroutine that reads its input from the request, calls the service and shapes
 * the reply. The handlers under /v1 take and give JSON and let a cloud::Error pass to whoever runs
 * them. The handlers of /reset and /verify talk to a browser, so they catch cloud::Error and
 * answer with an HTML page carrying the matching status. There, a GET checks the token and shows a
 * form, and the POST of that form does the work.
 */
#include "accounts/routes.h"

#include <cctype>
#include <optional>

#include "accounts/reset_pages.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server::accounts {
namespace {

namespace asio = boost::asio;
namespace code = cloud::code;
using http::Method;
using http::Request;
using http::Response;
using nlohmann::json;

// Account requests are small; a large body is refused before it is read.
constexpr std::size_t kAccountBodyLimit = 64 * 1024;
// Shared by the /reset and /verify forms, which carry a token and at most a password.
constexpr std::size_t kResetFormLimit = 16 * 1024;

// Defines the user object that clients see, both inside a session and from accounts:me. The
// account's creation time is not part of it.
json userJson(const AccountUser& user) {
  return {{"uid", user.uid},
          {"email", user.email},
          {"displayName", user.displayName},
          {"disabled", user.disabled},
          {"emailVerified", user.emailVerified}};
}

// The reply of each route that starts or renews a session, so it holds live tokens. `expiresIn`
// counts seconds, unlike the lifetimes in accounts.h, which are in microseconds.
Response sessionResponse(const Session& session) {
  return Response::json({{"user", userJson(session.user)},
                         {"idToken", session.idToken},
                         {"refreshToken", session.refreshToken},
                         {"expiresIn", session.expiresIn}});
}

// A text field of the body; a missing or non-text field is refused with `errorCode`.
std::string textField(const json& body, const char* name, const char* errorCode, const std::string& message) {
  // find() gives end() for a body that is not an object, such as an array, so that is refused like
  // a missing field. A null fails is_string(); an empty text passes and is left to the service.
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) throw cloud::Error(errorCode, message);
  return it->get<std::string>();
}

// A missing address gets the code of a malformed one, so a client has one case to handle.
std::string emailField(const json& body) {
  return textField(body, "email", code::kInvalidEmail, "The email address is badly formatted.");
}

std::string passwordField(const json& body) {
  return textField(body, "password", code::kInvalidArgument, "The request needs a password (a text).");
}

// Returns the token of an Authorization header, or an empty text when the header is missing, too
// short or of another scheme. The scheme is compared in lower case, while the token keeps its
// case.
std::string bearerToken(const Request& request) {
  const std::string* header = request.header("authorization");
  // "bearer " with its space has 7 characters; a shorter header cannot match.
  if (!header || header->size() < 7) return {};
  std::string scheme = header->substr(0, 7);
  // std::tolower() is undefined for negative values other than EOF, and a char above 127 may be
  // negative, hence the cast to unsigned char.
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  // Extra spaces around the token are dropped: "Bearer  abc " leaves " abc " here and "abc" after
  // the two loops.
  std::string token = header->substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  while (!token.empty() && token.back() == ' ') token.pop_back();
  return token;
}

// Open, so that a company's first account can register; the Authorization of the company's
// administrator, when it comes, is what lets a colleague's account into a registered company.
asio::awaitable<Response> signUp(Accounts& accounts, Request& request) {
  json body = request.jsonBody();
  std::string email = emailField(body);
  std::string password = passwordField(body);
  co_return sessionResponse(
      co_await accounts.signUp(std::move(email), std::move(password), request.caller, request.remoteAddress));
}

// The peer's address goes along for the per-client limit on sign-in attempts.
asio::awaitable<Response> signIn(Accounts& accounts, Request& request) {
  json body = request.jsonBody();
  std::string email = emailField(body);
  std::string password = passwordField(body);
  co_return sessionResponse(co_await accounts.signIn(std::move(email), std::move(password), request.remoteAddress));
}

// Open because the refresh token in the body is the credential; the id token may have expired by
// then. The reply replaces both tokens, so the client has to store the new refresh token as well.
asio::awaitable<Response> refresh(Accounts& accounts, Request& request) {
  json body = request.jsonBody();
  std::string token =
      textField(body, "refreshToken", code::kInvalidArgument, "The request needs a refreshToken (a text).");
  co_return sessionResponse(accounts.refresh(token));
}

// The reply is the same empty object whether or not the address has an account, so it does not
// tell which addresses are registered.
asio::awaitable<Response> sendPasswordReset(Accounts& accounts, Request& request) {
  json body = request.jsonBody();
  co_await accounts.sendPasswordReset(emailField(body));
  co_return Response::json(json::object());
}

asio::awaitable<Response> sendVerification(Accounts& accounts, Request& request) {
  co_await accounts.sendVerification(request.requireCaller());
  co_return Response::json(json::object());
}

asio::awaitable<Response> signOut(Accounts& accounts, Request& request) {
  // Called for its check alone. The session to end is found by the id token, so the token is read
  // from the header again rather than taken from the caller.
  request.requireCaller();
  accounts.signOut(bearerToken(request));
  co_return Response::json(json::object());
}

asio::awaitable<Response> me(Accounts& accounts, Request& request) {
  co_return Response::json(userJson(accounts.me(request.requireCaller())));
}

asio::awaitable<Response> reauthenticate(Accounts& accounts, Request& request) {
  // The caller is required before the body is parsed, so a request without a sign-in is refused
  // for that and not for its body.
  Caller caller = request.requireCaller();
  std::string password = passwordField(request.jsonBody());
  co_return sessionResponse(co_await accounts.reauthenticate(std::move(caller), std::move(password),
                                                             request.remoteAddress));
}

// The reply carries new tokens, which the client must switch to. The service also asks for a
// recent sign-in, so a valid id token alone may not be enough.
asio::awaitable<Response> updatePassword(Accounts& accounts, Request& request) {
  Caller caller = request.requireCaller();
  std::string password = passwordField(request.jsonBody());
  co_return sessionResponse(co_await accounts.updatePassword(std::move(caller), std::move(password)));
}

// Takes no password; the service asks for a sign-in within kRecentLogin instead.
asio::awaitable<Response> deleteSelf(Accounts& accounts, Request& request) {
  accounts.deleteSelf(request.requireCaller());
  co_return Response::json(json::object());
}

// The pages behind links carry a live token: nothing may cache them, frame them or leak their
// address.
Response pageResponse(std::string html, int status) {
  Response response = Response::html(std::move(html), status);
  // The assignment replaces the header list as a whole, so a header for one page has to be added
  // after this call. The policy blocks everything by default and allows back what the pages use:
  // the inline style element and forms posting to this server. A script or an image added to a
  // page would not load without a change here.
  response.headers = {
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
  };
  return response;
}

// Takes the HTTP status from the error's code, so a browser sees the page while other clients can
// still tell the failure by status. verifyError() does the same with the wording for verification
// links.
Response errorPage(const cloud::Error& error) { return pageResponse(resetErrorPage(error.what()), cloud::httpStatusFor(error.code())); }
Response verifyError(const cloud::Error& error) {
  return pageResponse(verifyErrorPage(error.what()), cloud::httpStatusFor(error.code()));
}

// Checks the token before showing the form, so a dead link is reported before anyone types a
// password. The token is not used up here; resetPassword() does that after the form is posted.
asio::awaitable<Response> resetForm(Accounts& accounts, Request& request) {
  auto it = request.query.find("token");
  if (it == request.query.end() || it->second.empty())
    co_return errorPage(cloud::Error(code::kInvalidToken, "This password reset link is incomplete."));
  try {
    accounts.checkResetToken(it->second);
  } catch (const cloud::Error& error) {
    co_return errorPage(error);
  }
  co_return pageResponse(resetFormPage(it->second), 200);
}

bool isFormBody(const Request& request) {
  const std::string* type = request.header("content-type");
  if (!type) return false;
  // Parameters after the semicolon are cut off, and the rest is compared in lower case without
  // trailing spaces: "Application/X-WWW-Form-Urlencoded ; charset=UTF-8" matches. Without a
  // semicolon, find() gives npos and substr() takes the whole value.
  std::string lower = type->substr(0, type->find(';'));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!lower.empty() && lower.back() == ' ') lower.pop_back();
  return lower == "application/x-www-form-urlencoded";
}

asio::awaitable<Response> resetSubmit(Accounts& accounts, Request& request) {
  if (!isFormBody(request))
    co_return errorPage(cloud::Error(code::kInvalidArgument, "The form was not sent as a web form."));
  std::string token;
  std::string password;
  try {
    auto fields = parseForm(request.body);
    // operator[] makes an empty text for a missing field, so a missing token and an empty one meet
    // the same check below.
    token = fields["token"];
    password = fields["password"];
  } catch (const cloud::Error& error) {
    co_return errorPage(error);
  }
  if (token.empty()) co_return errorPage(cloud::Error(code::kInvalidToken, "This password reset link is incomplete."));

  std::optional<cloud::Error> failure;
  try {
    // The token is copied, not moved, because the form page below needs it again after a refused
    // password.
    co_await accounts.resetPassword(token, std::move(password));
  } catch (const cloud::Error& error) {
    // Kept outside the handler, so that the choice between the form and the error page is made in
    // one place.
    failure = error;
  }
  if (!failure) co_return pageResponse(resetDonePage(), 200);
  // A password the server refuses can be corrected on the same page; a dead link cannot.
  bool passwordProblem = failure->code() == code::kWeakPassword || failure->code() == code::kInvalidArgument;
  // The status still tells of the failure although the page shows the form again.
  if (passwordProblem) co_return pageResponse(resetFormPage(token, failure->what()), cloud::httpStatusFor(failure->code()));
  co_return errorPage(*failure);
}

// Changes nothing: it checks the token and shows the button, and verifySubmit() does the
// verifying.
asio::awaitable<Response> verifyForm(Accounts& accounts, Request& request) {
  auto it = request.query.find("token");
  if (it == request.query.end() || it->second.empty())
    co_return verifyError(cloud::Error(code::kInvalidToken, "This verification link is incomplete."));
  try {
    accounts.checkVerifyToken(it->second);
  } catch (const cloud::Error& error) {
    co_return verifyError(error);
  }
  co_return pageResponse(verifyFormPage(it->second), 200);
}

asio::awaitable<Response> verifySubmit(Accounts& accounts, Request& request) {
  if (!isFormBody(request))
    co_return verifyError(cloud::Error(code::kInvalidArgument, "The form was not sent as a web form."));
  try {
    auto fields = parseForm(request.body);
    const std::string& token = fields["token"];
    // Thrown into the handler just below, so an empty token, a broken form and a refusal by
    // verifyEmail() leave by the same way.
    if (token.empty()) throw cloud::Error(code::kInvalidToken, "This verification link is incomplete.");
    // verifyEmail() returns the account it verified, and the page names that account's address
    // rather than anything from the form.
    co_return pageResponse(verifyDonePage(accounts.verifyEmail(token).email), 200);
  } catch (const cloud::Error& error) {
    co_return verifyError(error);
  }
}

using Step = asio::awaitable<Response> (*)(Accounts&, Request&);

// The handler calls a plain function coroutine, so the coroutine frame holds only references that
// outlive it (the service and the request) and nothing of the lambda.
http::Handler bind(Accounts& accounts, Step step) {
  // The handler holds a reference to `accounts`, so the service has to outlive the router that
  // keeps the handler.
  return [&accounts, step](Request& request) { return step(accounts, request); };
}

}  // namespace

// Open routes are reachable without a sign-in, and their handlers do not call requireCaller().
// Each handler added with `signedIn` calls it as well, so it does not rest on the route option
// alone; a new one should keep to that. The /reset and /verify paths are also written into the
// forms in reset_pages.cpp, so a renamed path has to change there too.
void registerAccountRoutes(http::Router& router, Accounts& accounts) {
  http::RouteOptions open{.open = true, .bodyLimit = kAccountBodyLimit};
  http::RouteOptions signedIn{.bodyLimit = kAccountBodyLimit};
  router.add(Method::Post, "/v1/accounts:signUp", bind(accounts, &signUp), open);
  router.add(Method::Post, "/v1/accounts:signIn", bind(accounts, &signIn), open);
  router.add(Method::Post, "/v1/accounts:refresh", bind(accounts, &refresh), open);
  router.add(Method::Post, "/v1/accounts:sendPasswordReset", bind(accounts, &sendPasswordReset), open);
  router.add(Method::Post, "/v1/accounts:signOut", bind(accounts, &signOut), signedIn);
  router.add(Method::Get, "/v1/accounts:me", bind(accounts, &me), signedIn);
  router.add(Method::Post, "/v1/accounts:reauthenticate", bind(accounts, &reauthenticate), signedIn);
  router.add(Method::Post, "/v1/accounts:updatePassword", bind(accounts, &updatePassword), signedIn);
  router.add(Method::Post, "/v1/accounts:delete", bind(accounts, &deleteSelf), signedIn);
  router.add(Method::Post, "/v1/accounts:sendVerification", bind(accounts, &sendVerification), signedIn);
  router.add(Method::Get, "/reset", bind(accounts, &resetForm), {.open = true});
  router.add(Method::Post, "/reset", bind(accounts, &resetSubmit), {.open = true, .bodyLimit = kResetFormLimit});
  router.add(Method::Get, "/verify", bind(accounts, &verifyForm), {.open = true});
  router.add(Method::Post, "/verify", bind(accounts, &verifySubmit), {.open = true, .bodyLimit = kResetFormLimit});
}

}  // namespace kovrel::server::accounts
