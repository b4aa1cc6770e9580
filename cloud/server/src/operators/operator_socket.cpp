/*
 * Lets the operators' commands have a running server do their writes, over a Unix socket in the
 * data folder. The constructor binds the socket and spawns accept, which spawns one serve per
 * connection. serve reads one line and passes it to handle, which parses it, then commits,
 * verifies or stores; the result or the failure goes back as one JSON line. The coroutines share
 * State through shared pointers, so it lasts until the last of them ends, even after
 * OperatorSocket is gone. askServer is the command's blocking side and turns an error answer back
 * into an exception.
 */
#include <utility>  // before Asio's awaitable.hpp, which uses std::exchange

#include "operators/operator_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <optional>
#include <vector>
#include <cstdio>
#include <stdexcept>

#include "accounts/accounts.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"
#include "storage/file_storage.h"

namespace kovrel::server::operators {

namespace net = boost::asio;
using local = net::local::stream_protocol;
using nlohmann::json;

namespace {

// A slide's bytes travel as base64, a third more than the picture.
constexpr std::size_t kMaxRequestBytes = kMaxSlideBytes / 3 * 4 + 64 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(30);

// Whether the peer runs as the server's own user (root may always ask).
bool peerIsOwner(local::socket& socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // A failed lookup counts as a stranger: serve then ends without an answer, and the peer only
  // sees its connection close.
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid() || credentials.uid == 0;
}

// Returns a reference into `request`, which must therefore outlive its use. A value that is not a
// string, or a request that is not a JSON object, gives the same error as a missing key.
const std::string& textField(const json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_string()) {
    throw cloud::Error(cloud::code::kInvalidArgument, std::string("the request lacks \"") + name + "\"");
  }
  return it->get_ref<const std::string&>();
}

}  // namespace

struct OperatorSocket::State {
  State(net::io_context& ioc, DocumentStore& documentStore, accounts::Accounts& accountsService, FileStorage& fileStorage)
      : acceptor(ioc), store(documentStore), accounts(accountsService), files(fileStorage) {}

  // (Kept apart from the coroutines: GCC 12 miscompiles string literals in coroutine frames.)
  struct Request {
    std::optional<cloud::Write> write;  // set-key
    std::string email;                  // verify-account
    std::optional<Slide> slide;         // put-slide
  };

  // Does all the checking before anything is written: set-key and put-slide go through the same
  // setKeyWrite and slideFor as the commands themselves, so a request sent by other means meets
  // the same rules.
  static Request parse(const std::string& line) {
    const json request = json::parse(line);
    const std::string& command = textField(request, "command");
    Request parsed;
    if (command == "set-key") {
      parsed.write = setKeyWrite(textField(request, "path"), textField(request, "key"), textField(request, "value"));
    } else if (command == "verify-account") {
      parsed.email = textField(request, "email");
    } else if (command == "put-slide") {
      parsed.slide = slideFor(textField(request, "name"), slideBytesFromBase64(textField(request, "bytes")));
    } else {
      throw cloud::Error(cloud::code::kInvalidArgument, "unknown command \"" + command + "\"");
    }
    return parsed;
  }

  static json documentAnswer(const cloud::CommitResult& result) {
    // handle commits exactly one write, so its change is the first of the result.
    const auto& after = result.changes.at(0).after;
    if (!after) throw cloud::Error(cloud::code::kInternal, "the document is missing after the commit");
    return json{{"document", cloud::wire::encode(*after)}};
  }

  json verifyAccount(const std::string& email) {
    auto user = accounts.findByEmail(email);
    if (!user) throw cloud::Error(cloud::code::kUserNotFound, "no account has the address " + email);
    // Verifying an account a second time is not an error: the call is skipped and the usual answer
    // follows.
    if (!user->emailVerified) accounts.verify(user->uid);
    return json{{"uid", user->uid}, {"email", user->email}, {"alreadyVerified", user->emailVerified}};
  }

  json putSlide(const Slide& slide) {
    const StoredObject stored = files.putBytes(slide.path, slide.bytes, slide.contentType);
    return json{{"path", stored.path.str()}, {"size", stored.size}};
  }

  static json errorAnswer(const std::string& code, const std::string& message) {
    return json{{"error", {{"code", code}, {"message", message}}}};
  }

  net::awaitable<json> handle(const std::string& line) {
    Request request = parse(line);
    // parse sets `slide` or `write` for their commands and neither for verify-account, so that
    // command is what remains once both are ruled out.
    if (request.slide) co_return putSlide(*request.slide);
    if (!request.write) co_return verifyAccount(request.email);
    std::vector<cloud::Write> writes;
    writes.push_back(std::move(*request.write));
    co_return documentAnswer(co_await commitAsync(store, std::move(writes)));
  }

  net::awaitable<void> serve(std::shared_ptr<local::socket> peer) {
    local::socket& socket = *peer;
    if (!peerIsOwner(socket)) co_return;
    // A peer that sends no full line in time is dropped.
    net::steady_timer deadline(socket.get_executor());
    // One deadline spans the whole connection: it is cancelled only after the answer is written,
    // so handling the request counts towards the 30 seconds too.
    deadline.expires_after(kRequestTimeout);
    // The handler holds `peer`, so the socket still exists when the timer fires. Closing it makes
    // the pending read or write end with an error; a cancelled timer arrives with `ec` set and
    // closes nothing.
    deadline.async_wait([peer](boost::system::error_code ec) {
      if (!ec) peer->close(ec);
    });
    boost::system::error_code ec;
    // The buffer's limit bounds what one peer can make the server hold. A full slide of 10485760
    // bytes becomes 13981016 base64 characters, and the limit is 14046548 bytes, which leaves
    // about 64 KiB for the rest of the JSON. A longer line ends the read with an error and gets no
    // answer.
    net::streambuf buffer(kMaxRequestBytes);
    const std::size_t length =
        co_await net::async_read_until(socket, buffer, '\n', net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
    // `length` counts up to and including the first newline; the buffer may hold more, which is
    // ignored.
    std::string line(net::buffers_begin(buffer.data()), net::buffers_begin(buffer.data()) + length);
    json answer;
    // The catch blocks only fill in `answer`, because a coroutine may not co_await inside a
    // handler; the write follows below. Malformed JSON lands in the second one, as an invalid
    // argument.
    try {
      answer = co_await handle(line);
    } catch (const cloud::Error& error) {
      answer = errorAnswer(error.code(), error.what());
    } catch (const std::exception& error) {
      answer = errorAnswer(cloud::code::kInvalidArgument, error.what());
    }
    const std::string out = answer.dump() + "\n";
    co_await net::async_write(socket, net::buffer(out), net::redirect_error(net::use_awaitable, ec));
    deadline.cancel();
  }

  net::awaitable<void> accept(std::shared_ptr<State> self) {
    while (acceptor.is_open()) {
      boost::system::error_code ec;
      local::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        // Closing the acceptor in the destructor aborts the pending accept, which ends the loop
        // here and lets go of State.
        if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      auto peer = std::make_shared<local::socket>(std::move(socket));
      net::co_spawn(
          peer->get_executor(), [self, peer] { return self->serve(peer); }, net::detached);
    }
  }

  local::acceptor acceptor;
  // Only references are kept, so the store, the accounts and the files must outlive every
  // coroutine still running, not just the OperatorSocket.
  DocumentStore& store;
  accounts::Accounts& accounts;
  FileStorage& files;
  std::filesystem::path path;
};

OperatorSocket::OperatorSocket(net::io_context& ioc, const std::filesystem::path& dataDir, DocumentStore& store,
                               accounts::Accounts& accounts, FileStorage& files)
    : _state(std::make_shared<State>(ioc, store, accounts, files)) {
  _state->path = dataDir / kOperatorSocketName;
  // The folder's lock is ours, so a socket left here is a dead server's.
  std::error_code removeError;
  // bind refuses a path that already exists, so the old file has to go first. An error here is not
  // reported, as bind then fails and says why.
  std::filesystem::remove(_state->path, removeError);
  try {
    const mode_t previous = ::umask(0077);  // the socket is the owner's alone from its first moment
    boost::system::error_code ec;
    _state->acceptor.open(local(), ec);
    if (!ec) _state->acceptor.bind(local::endpoint(_state->path.string()), ec);
    ::umask(previous);
    if (!ec) _state->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) throw boost::system::system_error(ec);
  } catch (const std::exception& error) {
    // A server without this socket still serves its clients, so the failure is only reported, and
    // accept is never spawned.
    std::fprintf(stderr,
                 "kovrel-cloud: no operators' socket at %s (%s): set-key, verify-account and put-slides "
                 "refuse while the server runs\n",
                 _state->path.c_str(), error.what());
    boost::system::error_code ignored;
    _state->acceptor.close(ignored);
    return;
  }
  net::co_spawn(ioc, [state = _state] { return state->accept(state); }, net::detached);
}

OperatorSocket::~OperatorSocket() {
  boost::system::error_code ignored;
  // The acceptor is closed if the constructor failed; the path is then left alone.
  if (_state->acceptor.is_open()) {
    _state->acceptor.close(ignored);
    std::error_code removeError;
    std::filesystem::remove(_state->path, removeError);
  }
}

json askServer(const std::filesystem::path& dataDir, const json& request) {
  // Needs no run(): the calls below are synchronous and block until the server answers or hangs
  // up.
  net::io_context ioc;
  local::socket socket(ioc);
  boost::system::error_code ec;
  const auto path = dataDir / kOperatorSocketName;
  socket.connect(local::endpoint(path.string()), ec);
  if (ec) {
    throw std::runtime_error("a server runs on " + dataDir.string() + " but its operators' socket " + path.string() +
                             " does not answer (" + ec.message() + "); stop the server first");
  }
  net::write(socket, net::buffer(request.dump() + "\n"));
  net::streambuf buffer(kMaxRequestBytes);
  const std::size_t length = net::read_until(socket, buffer, '\n', ec);
  if (ec) throw std::runtime_error("the server did not answer: " + ec.message());
  const std::string line(net::buffers_begin(buffer.data()), net::buffers_begin(buffer.data()) + length);
  json answer = json::parse(line);
  // The server's error becomes "code: message", the text that the commands print.
  if (auto error = answer.find("error"); error != answer.end()) {
    throw std::runtime_error(error->value("code", "") + ": " + error->value("message", ""));
  }
  return answer;
}

}  // namespace kovrel::server::operators
