/*
 * Support code for programs that put load on the server over HTTP and WebSocket: it reads their
 * options, prepares accounts, opens listen connections and turns measured times into figures.
 * Setup runs in steps that build on each other, because sign-up fills in the uid and authorization
 * of an Account and later requests need both. The network work is written as coroutines that run
 * on I/O contexts the caller provides, while resolving, running the server binary and waiting for
 * all sign-ups block the calling thread. Failures surface as exceptions, with UsageError kept for
 * bad command-line values.
 */
#include "load_client.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace kovrel::bench {

// Counts from the steady clock's epoch, so differences stay right when the wall clock is adjusted;
// the number is not a date. timePointOf turns it back into a time point.
std::int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
Clock::time_point timePointOf(std::int64_t ns) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

double numberOption(std::string_view name, const std::string& text) {
  try {
    std::size_t used = 0;
    double value = std::stod(text, &used);
    // stod stops at the first character it cannot use and also accepts "inf" and "nan". For "12x"
    // it reads 2 of 3 characters, so the text is refused. The exception thrown here, like stod's
    // own invalid_argument and out_of_range, is a logic_error and becomes the UsageError below.
    if (used != text.size() || !std::isfinite(value)) throw std::invalid_argument(text);
    return value;
  } catch (const std::logic_error&) {
    throw UsageError("" + std::string(name) + " needs a number, not \"" + text + "\"");
  }
}

int countOption(std::string_view name, const std::string& text, int min, int max) {
  double value = numberOption(name, text);
  // Parsing as a double lets "1e3" pass as 1000 while "2.5" is refused. The range check has to
  // come before the cast, since converting a double that does not fit an int is undefined.
  if (value != std::floor(value) || value < min || value > max) {
    throw UsageError("" + std::string(name) + " must be a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max));
  }
  return static_cast<int>(value);
}

Target parseUrl(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) throw UsageError("--url must start with http:// (got \"" + url + "\")");
  std::string rest = url.substr(kScheme.size());
  if (std::size_t slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
  std::size_t colon = rest.rfind(':');
  Target target;
  target.hostHeader = rest;
  if (colon == std::string::npos) {
    target.host = rest;
    target.port = "80";
  } else {
    target.host = rest.substr(0, colon);
    target.port = rest.substr(colon + 1);
  }
  // The resolver wants an IPv6 address without brackets, so "[::1]:8080" connects to "::1", while
  // hostHeader keeps the bracketed form that HTTP requires.
  if (target.host.starts_with('[') && target.host.ends_with(']')) target.host = target.host.substr(1, target.host.size() - 2);
  if (target.host.empty() || target.port.empty()) throw UsageError("cannot read host and port from \"" + url + "\"");
  return target;
}

tcp::endpoint resolve(const Target& target) {
  asio::io_context resolving;
  tcp::resolver resolver(resolving);
  // Takes the first address the resolver returns; a failed lookup throws from resolve() before
  // begin() is reached.
  return *resolver.resolve(target.host, target.port).begin();
}

std::string randomText(std::mt19937_64& random, std::size_t length, std::string_view alphabet) {
  std::string text;
  // `alphabet` must not be empty, as its size is the divisor. The same generator state gives the
  // same text, so a fixed seed repeats a run's data.
  for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
  return text;
}

void appendTimestamp(std::string& out, std::chrono::system_clock::time_point when) {
  // Whole seconds go through gmtime_r and the remainder is printed with six digits: 1'500'000
  // microseconds gives "1970-01-01T00:00:01.500000Z".
  std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[96];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(micros % 1'000'000));
  out.append(text, static_cast<std::size_t>(n));
}

std::string describe(const http::response<http::string_body>& response) {
  std::string text = std::to_string(response.result_int());
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
  // object, so the result is then the bare status number.
  Json body = Json::parse(response.body(), nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const Json& error = body["error"];
    if (error.contains("code") && error["code"].is_string()) text += " " + error["code"].get<std::string>();
    if (error.contains("message") && error["message"].is_string()) text += ": " + error["message"].get<std::string>();
  }
  return text;
}

namespace {

// The link's token in the newest mail of `outbox` to `email`, or empty.
std::string mailedVerifyToken(const std::string& outbox, const std::string& email) {
  std::vector<std::filesystem::path> mails;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened yields no entries instead of throwing, and the
  // caller gets an empty token.
  for (const auto& entry : std::filesystem::directory_iterator(outbox, ec))
    if (entry.path().extension() == ".eml") mails.push_back(entry.path());
  std::sort(mails.rbegin(), mails.rend());  // newest first: the names start with the time
  for (const auto& mail : mails) {
    std::ifstream in(mail, std::ios::binary);
    std::string text(std::filesystem::file_size(mail, ec), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (text.find("To: " + email + "\r\n") == std::string::npos) continue;
    const auto at = text.find("/verify?token=");
    if (at == std::string::npos) continue;
    const auto begin = at + std::string_view("/verify?token=").size();
    auto end = begin;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '_')) ++end;
    return text.substr(begin, end - begin);
  }
  return {};
}

// The commit of the administrator's own record (built outside the coroutine: GCC 12 mishandles
// nested braced initialisers in coroutine frames).
std::string administratorRecordCommit(const Account& admin) {
  // The domain is what follows the '@' and becomes the first segment of the record's path. The uid
  // must already be filled in from the sign-up answer.
  const std::string domain = admin.email.substr(admin.email.find('@') + 1);
  Json fields = {{"uid", admin.uid}, {"email", admin.email}, {"isAdmin", true}};
  Json write = {{"kind", "merge"}, {"path", domain + "/users/uids/" + admin.uid}, {"fields", std::move(fields)}};
  Json writes = Json::array();
  writes.push_back(std::move(write));
  return Json{{"writes", std::move(writes)}}.dump();
}

std::string credentialsBody(const Account& account) {
  return Json{{"email", account.email}, {"password", account.password}}.dump();
}

}  // namespace

awaitable<void> openListen(ListenSocket& ws, tcp::endpoint endpoint, const std::string& host,
                           const std::string& authorization, Clock::duration handshakeTimeout,
                           std::optional<std::size_t> maxMessage, std::optional<asio::ip::address> source) {
  auto& socket = beast::get_lowest_layer(ws);
  if (source) {
    // A socket must be open before it can be bound, and `source` must be of the same address
    // family as the endpoint. Port 0 lets the system choose a free local port.
    socket.socket().open(endpoint.protocol());
    socket.socket().bind(tcp::endpoint(*source, 0));
  }
  socket.expires_after(kRequestTimeout);
  co_await socket.async_connect(endpoint, use_awaitable);
  socket.socket().set_option(tcp::no_delay(true));
  // The TCP stream's own timer covers only the connect. It is switched off here because the
  // WebSocket layer runs its own timeouts from now on, and the two must not be active together.
  socket.expires_never();
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
  timeouts.handshake_timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(handshakeTimeout);
  ws.set_option(timeouts);
  // The string is captured by value because the stream keeps the decorator, which may outlive the
  // caller's reference.
  ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
    request.set(http::field::authorization, authorization);
  }));
  if (maxMessage) ws.read_message_max(*maxMessage);
  websocket::response_type upgrade;
  beast::error_code ec;
  // The error goes into `ec` instead of being thrown, so the message can include what the server
  // answered.
  co_await ws.async_handshake(upgrade, host, "/v1/listen", asio::redirect_error(use_awaitable, ec));
  if (ec) {
    std::string why = ec.message();
    if (upgrade.result_int() != 0) why += " (" + std::to_string(upgrade.result_int()) + " " + upgrade.body() + ")";
    throw std::runtime_error("the listen upgrade failed: " + why);
  }
  ws.text(true);
}

// The order matters: sign-up yields the uid and token that the commit needs, and the mailed token
// completes the verification. `admin` is held by reference and must outlive the coroutine. The
// outbox is read from disk once, so `dataDir` must be reachable from this machine and the mail
// already written.
awaitable<void> registerCompany(tcp::endpoint endpoint, std::string host, Account& admin, std::string dataDir) {
  HttpConnection http(co_await asio::this_coro::executor, endpoint, std::move(host));
  auto created = co_await http.post("/v1/accounts:signUp", credentialsBody(admin), "");
  if (created.result() != http::status::ok) throw std::runtime_error("registering " + admin.email + ": " + describe(created));
  Json session = Json::parse(created.body());
  admin.uid = session.at("user").at("uid").get<std::string>();
  admin.authorization = "Bearer " + session.at("idToken").get<std::string>();
  auto written = co_await http.post("/v1/documents:commit", administratorRecordCommit(admin), admin.authorization);
  if (written.result() != http::status::ok) throw std::runtime_error("the administrator's record: " + describe(written));
  const std::string token = mailedVerifyToken(dataDir + "/outbox", admin.email);
  if (token.empty()) throw std::runtime_error("no verification mail for " + admin.email + " in " + dataDir + "/outbox");
  std::string form = "token=" + token;
  auto verified = co_await http.postForm("/verify", std::move(form));
  if (verified.result() != http::status::ok) throw std::runtime_error("verifying " + admin.email + ": " + describe(verified));
}

void allowAccounts(const std::string& serverBinary, const std::string& dataDir, const std::string& domain,
                   std::size_t count) {
  std::vector<std::string> args = {serverBinary, "set-key", "--data", dataDir, "master_admin_control/" + domain,
                                   "max_user_allowed", std::to_string(count)};
  // These pointers refer to the buffers inside `args`, which must stay unchanged until the exec.
  // The list is built before the fork, leaving the child nothing to do but exec or exit.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("set-key: fork failed");
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated. A binary that could not be
  // started shows up below as exit status 127.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("set-key of max_user_allowed for " + domain + " failed (" + serverBinary + ")");
  }
}

awaitable<void> signUpAccounts(tcp::endpoint endpoint, std::string host, std::vector<Account>& accounts,
                               std::atomic<std::size_t>& next, const Account* admin) {
  // Outside the co_await below: GCC 12 frees a temporary of a co_await expression twice.
  const std::string authorization = admin ? admin->authorization : std::string();
  HttpConnection http(co_await asio::this_coro::executor, endpoint, std::move(host));
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // Each fetch_add hands out an index once, so workers write to different accounts and need no
  // lock, provided the vector is not resized meanwhile.
  for (std::size_t i = next.fetch_add(1); i < accounts.size(); i = next.fetch_add(1)) {
    Account& account = accounts[i];
    std::string body = Json{{"email", account.email}, {"password", account.password}}.dump();
    // The retry limit starts anew for each account. Once it has passed, a further 429 is treated
    // like any other refusal and ends this worker with an exception.
    auto giveUp = Clock::now() + kSignUpRetryLimit;
    for (;;) {
      auto response = co_await http.post("/v1/accounts:signUp", body, authorization);
      // A server that limits sign-ups per address says when to come back.
      if (response.result() == http::status::too_many_requests && Clock::now() < giveUp) {
        int wait = 1;
        if (auto retry = response.find(http::field::retry_after); retry != response.end()) {
          // Keeps the pause between 1 and 10 seconds: "120" becomes 10, and a value atoi cannot
          // read, such as an HTTP date, counts as 0 and becomes 1.
          wait = std::clamp(std::atoi(std::string(retry->value()).c_str()), 1, 10);
        }
        pause.expires_after(std::chrono::seconds(wait));
        co_await pause.async_wait(use_awaitable);
        continue;
      }
      if (response.result() != http::status::ok) {
        throw std::runtime_error("sign-up of " + account.email + " refused: " + describe(response));
      }
      Json session = Json::parse(response.body());
      account.uid = session.at("user").at("uid").get<std::string>();
      account.authorization = "Bearer " + session.at("idToken").get<std::string>();
      break;
    }
  }
}

void signUpAll(const std::vector<asio::io_context*>& contexts, tcp::endpoint endpoint, const std::string& host,
               std::vector<Account>& accounts, const Account* admin) {
  std::atomic<std::size_t> next{0};
  std::vector<std::future<void>> signUps;
  for (int i = 0; i < kSignUpParallelism; ++i) {
    // Spreads the workers in turn: with 3 contexts, the 8 workers split 3, 3 and 2.
    auto& context = *contexts[static_cast<std::size_t>(i) % contexts.size()];
    signUps.push_back(asio::co_spawn(context, signUpAccounts(endpoint, host, accounts, next, admin), asio::use_future));
  }
  // The workers hold references to `next` and `accounts`, so this must not return while one is
  // running; without a deadline, waitAll waits for all of them before rethrowing a failure. The
  // contexts must be run by other threads, or the wait never ends.
  waitAll(signUps, std::nullopt, "signing up");
}

double percentileMs(const std::vector<std::int64_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  // Nearest rank, counted from 1, on values in ascending order: the 0.5 quantile of 5 values has
  // rank ceil(2.5) = 3, which is sorted[2]. The clamp below keeps q = 0 on the first value, and
  // 1e6 converts nanoseconds to milliseconds.
  auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return static_cast<double>(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]) / 1e6;
}

}  // namespace kovrel::bench
