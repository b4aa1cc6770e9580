// chat-load: drives kovrel-cloud with one-to-one chat traffic over its public protocol and measures
// how long a message takes from the writer's add to each live listener of its room.
//
//   chat-load [--url http://127.0.0.1:PORT --data DIR] [--server PATH] --rooms R --listeners L
//             --writers W [--rate N] --seconds S [--threads T] [--drain D] [--settle S]
//             [--commits ws|http]
//
// Room r is the collection `<domain>/chats/<chatRoomId>` of a chat between two accounts of one
// e-mail domain, which sign up for it: only a room's two participants may read and write it. Its L
// listeners follow it with the chat screens' live query, each on a connection of its own, taking
// turns between the two participants (as their several windows or devices would); the W writers
// (writer w in room w mod R) add messages to it as the room's first participant, each as fast as
// acknowledgements allow (one commit in flight per keep-alive connection) or, with --rate, N per
// second in total by a fixed schedule, so that a late commit's latency includes its wait. Each
// writer commits over a WebSocket of its own (the commit message of GET /v1/listen) or, with
// --commits http, with one POST /v1/documents:commit each; either way one commit is in flight
// per writer.
//
// What is measured: a message's id names its writer and sequence number (chat_load_message.h);
// the writer notes when the add started, each listener when a snapshot first brought it. Every
// listener keeps its own table and the writers their own, so nothing is shared while the load
// runs; the tables are joined at the end.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "chat_load_message.h"
#include "chat_load_server.h"
#include "load_client.h"

namespace kovrel::bench {
namespace {

constexpr std::string_view kDomain = "loadtest.example";  // each run registers <run>.loadtest.example
constexpr auto kReadyTimeout = std::chrono::seconds(60);
constexpr int kMaxConsecutiveNetworkErrors = 3;
constexpr std::size_t kMaxListenMessage = 256 * 1024 * 1024;
constexpr int kErrorsShown = 10;

#ifdef KOVREL_CLOUD_BINARY
constexpr const char* kDefaultServer = KOVREL_CLOUD_BINARY;
#else
constexpr const char* kDefaultServer = "";
#endif

// ---- options --------------------------------------------------------------------------------

struct Options {
  std::string url;
  std::string data;  // the data folder of the server at --url
  std::string server = kDefaultServer;
  int rooms = 0;
  int listeners = 0;
  int writers = 0;
  double rate = 0;  // 0: closed loop
  double seconds = 0;
  int threads = 4;
  double drain = 5;
  double settle = 30;
  bool httpCommits = false;
};

constexpr std::string_view kUsage =
    "usage: chat-load [--url http://127.0.0.1:PORT --data DIR] [--server PATH] --rooms R --listeners L\n"
    "                 --writers W [--rate N] --seconds S [--threads T] [--drain D] [--settle S]\n"
    "                 [--commits ws|http]\n"
    "  --url        a running kovrel-cloud, whose data folder --data names (its outbox holds the\n"
    "               verification mail of the company chat-load registers); without them chat-load\n"
    "               starts its own (--server PATH, whose set-key also lets the company hold\n"
    "               the run's accounts)\n"
    "  --rooms      chat rooms; --listeners: live listeners per room (0: measure commits alone);\n"
    "               --writers: writers in all, at least one per room (writer w: room w mod R)\n"
    "  --commits    ws (default): each writer commits over a WebSocket of its own; http: one\n"
    "               POST /v1/documents:commit per message, on a keep-alive connection\n"
    "  --rate       writes per second in total, paced by schedule; without it every writer\n"
    "               writes as fast as acknowledgements come\n"
    "  --seconds    how long to write; --drain: at most this long (default 5 s) for the\n"
    "               listeners to catch up afterwards; --threads: I/O threads (default 4)\n"
    "  --settle     with its own server: how long (default 30 s) after the load, its listeners\n"
    "               gone, to wait before reading the server's memory once more\n";

Options parseOptions(int argc, char** argv) {
  Options options;
  bool haveRooms = false, haveListeners = false, haveWriters = false, haveSeconds = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    if (name == "--help" || name == "-h") throw UsageError("");
    if (std::size_t eq = name.find('='); eq != std::string::npos && name.starts_with("--")) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else {
      if (i + 1 >= argc) throw UsageError("" + name + " needs a value");
      value = argv[++i];
    }
    if (name == "--url") options.url = value;
    else if (name == "--data") options.data = value;
    else if (name == "--server") options.server = value;
    else if (name == "--rooms") options.rooms = countOption(name, value, 1, 100000), haveRooms = true;
    else if (name == "--listeners") options.listeners = countOption(name, value, 0, 10000), haveListeners = true;
    else if (name == "--writers") options.writers = countOption(name, value, 1, static_cast<int>(kMaxWriters) - 1), haveWriters = true;
    else if (name == "--rate") options.rate = numberOption(name, value);
    else if (name == "--seconds") options.seconds = numberOption(name, value), haveSeconds = true;
    else if (name == "--threads") options.threads = countOption(name, value, 1, 256);
    else if (name == "--drain") options.drain = numberOption(name, value);
    else if (name == "--settle") options.settle = numberOption(name, value);
    else if (name == "--commits") {
      if (value != "ws" && value != "http") throw UsageError("--commits is ws or http");
      options.httpCommits = value == "http";
    }
    else throw UsageError("unknown option " + name);
  }
  if (!haveRooms || !haveListeners || !haveWriters || !haveSeconds) {
    throw UsageError("--rooms, --listeners, --writers and --seconds are required");
  }
  if (options.writers < options.rooms) throw UsageError("every room needs a writer (--writers >= --rooms)");
  if (options.seconds <= 0) throw UsageError("--seconds must be positive");
  if (options.rate < 0) throw UsageError("--rate must be positive");
  if (options.drain < 0) throw UsageError("--drain must not be negative");
  if (options.settle < 0) throw UsageError("--settle must not be negative");
  if (!options.url.empty() && options.data.empty()) {
    throw UsageError("--url needs --data: chat-load registers its company by the mail in that server's outbox");
  }
  if (options.server.empty()) {
    throw UsageError("this build knows no kovrel-cloud binary; give --server PATH (it also raises the company's "
                     "user limit)");
  }
  return options;
}

// ---- shared tallies ---------------------------------------------------------------------------

struct Tally {
  std::atomic<std::uint64_t> httpErrors{0};      // commits answered with an error status
  std::atomic<std::uint64_t> networkErrors{0};   // commits whose connection failed
  std::atomic<std::uint64_t> listenerErrors{0};  // subscriptions that ended or broke early
  std::atomic<int> shown{0};

  // Prints the first few failures; the rest are only counted.
  void report(const std::string& what) {
    // The counter is raised before the lock is taken, so once the quota is used up, failing
    // connections no longer queue for the mutex. The lock keeps the lines of different threads
    // from mixing.
    if (shown.fetch_add(1) < kErrorsShown) {
      static std::mutex mutex;
      std::lock_guard lock(mutex);
      std::cerr << "chat-load: " << what << '\n';
    }
  }
};

// One instance for the whole process. The pool's threads add to it while the load runs and runLoad
// reads it at the end, hence the atomic members.
Tally tally;

// ---- rooms and listeners ----------------------------------------------------------------------

class Listener;

// Held through a unique_ptr: the atomic makes a Room immovable, and listeners and writers keep
// references to it.
struct Room {
  std::string collection;  // "<domain>/chats/<chatRoomId>"
  std::string listen;      // the listen message of the room's live query
  std::vector<Listener*> listeners;
  // Raised by the room's writers, possibly from several threads, and compared with each listener's
  // seen() while draining.
  std::atomic<std::uint64_t> acknowledged{0};
};

// One WebSocket with one live query: the room's messages, newest first, as the chat screen
// follows them.
class Listener {
 public:
  // Keeps references to the room and the account, so both must outlive the listener and stay where
  // they are. The reserve avoids the first rehashes while arrivals are being timed.
  Listener(asio::io_context& context, Room& room, const Account& account) : _ws(context), _room(room), _account(account) {
    _firstSeen.reserve(1 << 12);
  }

  // Connects and listens; completes with the first (full) snapshot.
  awaitable<void> subscribe(tcp::endpoint endpoint, std::string host) {
    co_await openListen(_ws, endpoint, host, _account.authorization, kRequestTimeout, kMaxListenMessage);
    _running = true;
    co_await _ws.async_write(asio::buffer(_room.listen), use_awaitable);
    while (!_subscribed) {
      co_await _ws.async_read(_buffer, use_awaitable);
      if (!take(nowNs())) throw std::runtime_error("the subscription to " + _room.collection + " failed");
    }
  }

  // Reads snapshots until stop().
  awaitable<void> run() {
    // Continues on the buffer and table that subscribe() left, so it must be started after
    // subscribe() has completed; two reads at once on one WebSocket are not allowed.
    for (;;) {
      beast::error_code ec;
      co_await _ws.async_read(_buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        // After stop() the pending read ends with an error as well, which is the expected end and
        // not a failure.
        if (!_stopping) fail("the live query of " + _room.collection + " broke: " + ec.message());
        break;
      }
      if (!take(nowNs())) break;
    }
    // Tells stop() that no connection is left to close, as when the query was refused or broke
    // earlier.
    _running = false;
  }

  // Ends the subscription with a close handshake; run() then returns.
  void stop() {
    // stop() is called from the main thread, whereas the flags and the socket belong to the
    // connection's thread. Posting moves the work there, so they need no lock. The pending read in
    // run() then completes and ends its loop.
    asio::post(_ws.get_executor(), [this] {
      _stopping = true;
      if (_running) _ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
    });
  }

  asio::any_io_executor executor() { return _ws.get_executor(); }
  // A relaxed count is enough to decide when to stop draining. The table itself may be read from
  // outside only after the pool's threads have been joined.
  std::uint64_t seen() const { return _seen.load(std::memory_order_relaxed); }
  const std::unordered_map<std::uint64_t, std::int64_t>& firstSeen() const { return _firstSeen; }
  std::uint64_t fullSnapshots() const { return _fullSnapshots; }
  std::uint64_t foreignDocuments() const { return _foreign; }

 private:
  // Handles the message in _buffer, which arrived at `arrival`; false when the subscription ended.
  bool take(std::int64_t arrival) {
    auto data = _buffer.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    bool readable = readListenMessage(text, _message);
    // Ends the life of `text`, which points into the buffer. Clearing it here, ahead of the
    // checks, leaves it empty for the next read on each path out.
    _buffer.consume(_buffer.size());
    if (!readable) {
      fail("unreadable message on the live query of " + _room.collection);
      return false;
    }
    if (_message.type == "error") {
      fail("the live query of " + _room.collection + " was refused: " + _message.errorCode);
      return false;
    }
    // Messages of other types carry nothing to measure and leave the subscription running.
    if (_message.type != "snapshot") return true;
    if (_message.full) {
      // After the first, a full snapshot means the server dropped our queue and resent the result.
      if (_subscribed) ++_fullSnapshots;
      _subscribed = true;
    }
    for (const std::string& path : _message.addedPaths) {
      // A document whose id is not in the load program's form is counted apart, so it neither
      // enters the latencies nor raises seen().
      std::optional<std::uint64_t> key = messageKeyOf(path);
      if (!key) {
        ++_foreign;
        continue;
      }
      // try_emplace keeps the first arrival. If a message came at 5 ms and a resent full snapshot
      // brings it again at 40 ms, the table still says 5 ms and seen() does not grow.
      if (_firstSeen.try_emplace(*key, arrival).second) _seen.store(_firstSeen.size(), std::memory_order_relaxed);
    }
    return true;
  }

  void fail(const std::string& what) {
    tally.listenerErrors.fetch_add(1);
    tally.report(what);
  }

  ListenSocket _ws;
  beast::flat_buffer _buffer;
  Room& _room;
  const Account& _account;
  ListenMessage _message;
  bool _subscribed = false;
  bool _running = false;
  bool _stopping = false;
  std::unordered_map<std::uint64_t, std::int64_t> _firstSeen;  // message key -> arrival (ns)
  std::atomic<std::uint64_t> _seen{0};
  std::uint64_t _fullSnapshots = 0;
  std::uint64_t _foreign = 0;
};

// ---- writers ----------------------------------------------------------------------------------

struct Schedule {
  std::int64_t startNs = 0;
  std::int64_t endNs = 0;
  // The rate decides which other fields count: with one, startNs, total and writers set the times;
  // without one, a writer looks only at endNs.
  double rate = 0;           // writes per second in total; 0: closed loop
  std::uint64_t total = 0;   // with a rate: how many writes in all
  std::uint32_t writers = 0;
};

// One entry per attempted write. An entry whose acknowledgedNs stays 0 counts as sent but takes no
// part in the latencies or the lost messages.
struct Sent {
  std::int64_t startNs = 0;
  std::int64_t acknowledgedNs = 0;  // 0 until the commit is acknowledged
};

// One WebSocket that carries commits, one at a time: a commit message out, its answer back.
class CommitSocket {
 public:
  CommitSocket(asio::io_context& context, tcp::endpoint endpoint, std::string host, std::string authorization)
      : _ws(context), _endpoint(endpoint), _host(std::move(host)), _authorization(std::move(authorization)) {}

  awaitable<void> connect() {
    co_await openListen(_ws, _endpoint, _host, _authorization, kRequestTimeout);
    _open = true;
  }

  // Sends `body` ({"writes": [...]}) as a commit and waits for its answer: empty when the commit
  // is acknowledged, else what refused it. Throws when the connection fails.
  awaitable<std::string> commit(const std::string& body) {
    if (!_open) co_await connect();
    const std::int64_t id = ++_lastId;
    std::string message = R"({"type":"commit","id":)" + std::to_string(id) + ",";
    message.append(body, 1, std::string::npos);
    co_await _ws.async_write(asio::buffer(message), use_awaitable);
    for (;;) {
      co_await _ws.async_read(_buffer, use_awaitable);
      auto data = _buffer.cdata();
      Json answer = Json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()), nullptr, false);
      _buffer.consume(_buffer.size());
      if (!answer.is_object() || answer.value("type", "") != "commit") {
        co_return "unexpected message on the commit socket: " + answer.dump();
      }
      if (answer.value("id", std::int64_t{0}) != id) continue;
      if (auto error = answer.find("error"); error != answer.end()) co_return error->dump();
      co_return std::string();
    }
  }

  void close() {
    beast::error_code ignored;
    if (_open) beast::get_lowest_layer(_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(_ws).close();
    _open = false;
  }

 private:
  ListenSocket _ws;
  tcp::endpoint _endpoint;
  std::string _host;
  std::string _authorization;
  beast::flat_buffer _buffer;
  std::int64_t _lastId = 0;
  bool _open = false;
};

// Adds one-to-one messages to its room, over a WebSocket of its own or one keep-alive HTTP
// connection.
class Writer {
 public:
  Writer(asio::io_context& context, tcp::endpoint endpoint, std::string host, std::uint32_t index, Room& room,
         const Account& account, const std::string& receiverUid, bool httpCommits)
      : _http(context.get_executor(), endpoint, host),
        _socket(httpCommits ? nullptr : std::make_unique<CommitSocket>(context, endpoint, host, account.authorization)),
        _index(index),
        _room(room),
        _account(account),
        _sender(Json(account.uid).dump()),
        _receiver(Json(receiverUid).dump()),
        _random(std::random_device{}()) {}

  awaitable<void> connect() {
    if (_socket) {
      co_await _socket->connect();
    } else {
      co_await _http.connect();
    }
  }

  awaitable<void> run(Schedule schedule) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    int consecutiveFailures = 0;
    for (std::uint64_t sequence = 0; sequence < kMaxSequence; ++sequence) {
      std::int64_t start = 0;
      if (schedule.rate > 0) {
        std::uint64_t k = _index + sequence * schedule.writers;
        if (k >= schedule.total) break;
        start = schedule.startNs + static_cast<std::int64_t>(static_cast<double>(k) * 1e9 / schedule.rate);
        if (nowNs() < start) {
          timer.expires_at(timePointOf(start));
          co_await timer.async_wait(use_awaitable);
        }
      } else {
        start = nowNs();
        if (start >= schedule.endNs) break;
      }
      std::string id = makeMessageId(_index, sequence, _random);
      _sent.push_back({start, 0});
      bool broken = false;
      try {
        if (_socket) {
          const std::string refusal = co_await _socket->commit(messageBody(id));
          if (refusal.empty()) {
            _sent.back().acknowledgedNs = nowNs();
            _room.acknowledged.fetch_add(1, std::memory_order_relaxed);
          } else {
            tally.httpErrors.fetch_add(1);
            tally.report("commit refused: " + refusal);
          }
          consecutiveFailures = 0;
          continue;
        }
        auto response = co_await _http.post("/v1/documents:commit", messageBody(id), _account.authorization);
        if (response.result() == http::status::ok) {
          _sent.back().acknowledgedNs = nowNs();
          _room.acknowledged.fetch_add(1, std::memory_order_relaxed);
        } else {
          tally.httpErrors.fetch_add(1);
          tally.report("commit refused: " + describe(response));
        }
        consecutiveFailures = 0;
      } catch (const std::exception& e) {
        tally.networkErrors.fetch_add(1);
        tally.report(std::string("commit failed: ") + e.what());
        broken = true;
      }
      if (broken) {
        _http.close();
        if (_socket) _socket->close();
        if (++consecutiveFailures >= kMaxConsecutiveNetworkErrors) break;
      }
    }
    _http.close();
    if (_socket) _socket->close();
  }

  asio::any_io_executor executor() { return _http.executor(); }
  std::uint32_t index() const { return _index; }
  const Room& room() const { return _room; }
  const std::vector<Sent>& sent() const { return _sent; }

 private:
  // An add with the one-to-one message layout: a set with a generated id that must not exist.
  std::string messageBody(const std::string& id) const {
    std::string body;
    body.reserve(512);
    body += R"({"writes":[{"kind":"set","path":")";
    body += _room.collection;
    body += '/';
    body += id;
    body += R"(","fields":{"text":"load message )";
    body += id;
    body += R"(","senderId":)";
    body += _sender;
    body += R"(,"receiverId":)";
    body += _receiver;
    body += R"(,"timestamp":{"$timestamp":")";
    appendTimestamp(body, std::chrono::system_clock::now());
    body += R"("},"isRead":false,"isBold":false,"isItalic":false,"repliedTo":null})";
    body += R"(,"precondition":{"exists":false}}]})";
    return body;
  }

  HttpConnection _http;
  std::unique_ptr<CommitSocket> _socket;  // null: commits go over HTTP
  std::uint32_t _index;
  Room& _room;
  const Account& _account;
  std::string _sender;    // JSON text of the sender's uid
  std::string _receiver;  // JSON text of the receiver's uid
  std::mt19937_64 _random;
  std::vector<Sent> _sent;  // indexed by sequence number
};

// The connections and their threads. The threads stop before any connection is destroyed.
struct Load {
  explicit Load(int threads) : pool(threads) {}
  ~Load() { pool.stop(); }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

  // Declared first and so destroyed last: the sockets of the listeners and writers need their I/O
  // contexts while they are being destroyed.
  Pool pool;
  std::vector<Account> accounts;
  std::vector<std::unique_ptr<Room>> rooms;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<Writer>> writers;
};

int runLoad(const Options& options) {
  std::unique_ptr<OwnServer> server;
  std::string url = options.url;
  std::string dataDir = options.data;
  if (url.empty()) {
    server = std::make_unique<OwnServer>(options.server);
    url = server->url();
    dataDir = server->dataDir();
  }
  Target target = parseUrl(url);
  const tcp::endpoint endpoint = resolve(target);

  auto load = std::make_unique<Load>(options.threads);
  std::mt19937_64 random(std::random_device{}());
  constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::string_view kAny = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A tag per run keeps the accounts and rooms of runs against one server apart.
  std::string run = randomText(random, 6, kLower);
  auto R = static_cast<std::size_t>(options.rooms);
  auto L = static_cast<std::size_t>(options.listeners);
  auto W = static_cast<std::size_t>(options.writers);

  // Accounts: each room's writing participant, then each room's other participant, all of this
  // run's company, which its administrator registers and then fills.
  const std::string domain = run + "." + std::string(kDomain);
  Account admin{"load-" + run + "-admin@" + domain, randomText(random, 24, kAny), {}, {}};
  auto& accounts = load->accounts;
  for (std::size_t r = 0; r < R; ++r) {
    accounts.push_back({"load-" + run + "-w" + std::to_string(r) + "@" + domain, randomText(random, 24, kAny), {}, {}});
  }
  for (std::size_t r = 0; r < R; ++r) {
    accounts.push_back({"load-" + run + "-p" + std::to_string(r) + "@" + domain, randomText(random, 24, kAny), {}, {}});
  }
  auto writerAccount = [&](std::size_t r) -> const Account& { return accounts[r]; };
  auto partner = [&](std::size_t r) -> const Account& { return accounts[R + r]; };
  auto listenerAccount = [&](std::size_t r, std::size_t l) -> const Account& {
    return l % 2 == 0 ? partner(r) : writerAccount(r);
  };

  auto began = Clock::now();
  asio::co_spawn(*load->pool.contexts().front(), registerCompany(endpoint, target.hostHeader, admin, dataDir),
                 asio::use_future)
      .get();
  allowAccounts(options.server, dataDir, domain, accounts.size() + 1);
  signUpAll(load->pool.contexts(), endpoint, target.hostHeader, accounts, &admin);
  auto signedUp = Clock::now();

  for (std::size_t r = 0; r < R; ++r) {
    auto room = std::make_unique<Room>();
    std::string a = writerAccount(r).uid;
    std::string b = partner(r).uid;
    if (b < a) std::swap(a, b);
    room->collection = domain + "/chats/" + a + "_" + b;
    room->listen = Json{{"type", "listen"},
                        {"id", 1},
                        {"query", {{"collection", room->collection}, {"orderBy", {{"field", "timestamp"}, {"descending", true}}}}}}
                       .dump();
    load->rooms.push_back(std::move(room));
  }

  {
    std::vector<std::future<void>> subscribed;
    for (std::size_t r = 0; r < R; ++r) {
      for (std::size_t l = 0; l < L; ++l) {
        auto& context = load->pool.next();
        auto listener = std::make_unique<Listener>(context, *load->rooms[r], listenerAccount(r, l));
        load->rooms[r]->listeners.push_back(listener.get());
        subscribed.push_back(asio::co_spawn(context, listener->subscribe(endpoint, target.hostHeader), asio::use_future));
        load->listeners.push_back(std::move(listener));
      }
    }
    waitAll(subscribed, Clock::now() + kReadyTimeout, "subscribing the listeners");
  }

  {
    std::vector<std::future<void>> connected;
    for (std::size_t w = 0; w < W; ++w) {
      auto& context = load->pool.next();
      std::size_t r = w % R;
      auto writer = std::make_unique<Writer>(context, endpoint, target.hostHeader, static_cast<std::uint32_t>(w),
                                             *load->rooms[r], writerAccount(r), partner(r).uid, options.httpCommits);
      connected.push_back(asio::co_spawn(context, writer->connect(), asio::use_future));
      load->writers.push_back(std::move(writer));
    }
    waitAll(connected, Clock::now() + kReadyTimeout, "connecting the writers");
  }
  auto ready = Clock::now();

  // The peak from here on is the load's: each sign-up's password hash took 64 MiB for a moment.
  if (server) server->resetPeak();
  std::vector<std::future<void>> listening;
  for (auto& listener : load->listeners) {
    listening.push_back(asio::co_spawn(listener->executor(), listener->run(), asio::use_future));
  }

  Schedule schedule;
  schedule.startNs = nowNs() + 50'000'000;
  schedule.endNs = schedule.startNs + static_cast<std::int64_t>(options.seconds * 1e9);
  schedule.rate = options.rate;
  schedule.total = static_cast<std::uint64_t>(std::llround(options.rate * options.seconds));
  schedule.writers = static_cast<std::uint32_t>(W);
  {
    std::vector<std::future<void>> writing;
    for (std::size_t w = 0; w < W; ++w) {
      writing.push_back(asio::co_spawn(load->writers[w]->executor(), load->writers[w]->run(schedule), asio::use_future));
    }
    waitAll(writing, std::nullopt, "writing");
  }
  auto wrote = Clock::now();

  // Drain: wait until every listener saw as many messages as its room had acknowledged.
  auto drainLimit = wrote + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.drain));
  for (;;) {
    bool caughtUp = std::all_of(load->rooms.begin(), load->rooms.end(), [](const auto& room) {
      std::uint64_t acknowledged = room->acknowledged.load(std::memory_order_relaxed);
      return std::all_of(room->listeners.begin(), room->listeners.end(),
                         [&](const Listener* listener) { return listener->seen() >= acknowledged; });
    });
    if (caughtUp || Clock::now() >= drainLimit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto drained = Clock::now();

  for (auto& listener : load->listeners) listener->stop();
  waitAll(listening, Clock::now() + kReadyTimeout, "closing the listeners");
  load->pool.stop();

  // Join what the writers sent with what each listener of the room saw.
  std::vector<std::int64_t> latencies;
  std::vector<std::int64_t> commitTimes;  // start to acknowledgement, to tell the store's share
  std::uint64_t sent = 0, acknowledged = 0, lost = 0;
  for (const auto& writer : load->writers) {
    const auto& seq = writer->sent();
    sent += seq.size();
    for (std::size_t s = 0; s < seq.size(); ++s) {
      if (seq[s].acknowledgedNs == 0) continue;
      ++acknowledged;
      commitTimes.push_back(seq[s].acknowledgedNs - seq[s].startNs);
      std::uint64_t key = messageKey(writer->index(), s);
      bool missing = false;
      for (const Listener* listener : writer->room().listeners) {
        auto found = listener->firstSeen().find(key);
        if (found == listener->firstSeen().end()) missing = true;
        else latencies.push_back(found->second - seq[s].startNs);
      }
      if (missing) ++lost;
    }
  }
  std::sort(latencies.begin(), latencies.end());
  std::sort(commitTimes.begin(), commitTimes.end());
  std::uint64_t resyncs = 0, foreign = 0;
  for (const auto& listener : load->listeners) {
    resyncs += listener->fullSnapshots();
    foreign += listener->foreignDocuments();
  }
  load.reset();

  // The server's memory: its peak under the load (sign-ups left out), and what it keeps once the
  // load has gone.
  OwnServer::Memory atEnd, settled;
  if (server) {
    atEnd = server->memory();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));
    settled = server->memory();
  }
  bool serverClean = true;
  if (server) serverClean = server->stop();

  auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::uint64_t failed = tally.httpErrors + tally.networkErrors;
  std::cout << std::fixed << std::setprecision(1) << "writes_per_s=" << static_cast<double>(acknowledged) / options.seconds
            << '\n'
            << std::setprecision(3) << "p50_ms=" << percentileMs(latencies, 0.50) << '\n'
            << "p99_ms=" << percentileMs(latencies, 0.99) << '\n'
            << "lost=" << lost << '\n';
  if (server) {
    const auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
    std::cout << std::setprecision(1) << "server_peak_rss_mib=" << mib(atEnd.peak) << '\n'
              << "server_rss_at_end_mib=" << mib(atEnd.resident) << '\n'
              << "server_final_rss_mib=" << mib(settled.resident) << '\n';
  }
  std::cout.flush();

  std::cerr << "chat-load: " << R << " rooms, " << R * L << " listener WebSockets (" << L << " per room), " << W
            << " writer connections; "
            << std::defaultfloat;
  if (options.rate > 0) std::cerr << "paced at " << options.rate << " writes/s";
  else std::cerr << "closed loop";
  std::cerr << ", commits over " << (options.httpCommits ? "HTTP" : "WebSocket");
  std::cerr << " for " << options.seconds << " s on " << options.threads << " threads\n"
            << "chat-load: sign-up " << ms(signedUp - began) << " ms, subscribe and connect " << ms(ready - signedUp)
            << " ms, drain " << ms(drained - wrote) << " ms\n"
            << "chat-load: sent " << sent << ", acknowledged " << acknowledged << ", failed " << failed << " (refused "
            << tally.httpErrors << ", network " << tally.networkErrors << "), listener errors " << tally.listenerErrors
            << ", resent full snapshots " << resyncs << ", foreign documents " << foreign << "\n"
            << "chat-load: " << latencies.size() << " (message, listener) pairs, max "
            << (latencies.empty() ? 0.0 : static_cast<double>(latencies.back()) / 1e6) << " ms; commit acknowledged after p50 "
            << percentileMs(commitTimes, 0.50) << " ms, p99 " << percentileMs(commitTimes, 0.99) << " ms\n";
  // The load program's own CPU time, to tell whether it rather than the server set the pace.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto cpuSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  std::cerr << "chat-load: own CPU " << cpuSeconds(usage.ru_utime) << " s user, " << cpuSeconds(usage.ru_stime)
            << " s system\n";
  if (!serverClean) std::cerr << "chat-load: kovrel-cloud did not stop cleanly\n";

  bool ok = lost == 0 && failed == 0 && tally.listenerErrors == 0 && serverClean;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace kovrel::bench

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    auto options = kovrel::bench::parseOptions(argc, argv);
    return kovrel::bench::runLoad(options);
  } catch (const kovrel::bench::UsageError& e) {
    if (*e.what()) std::cerr << "chat-load: " << e.what() << '\n';
    std::cerr << kovrel::bench::kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "chat-load: " << e.what() << '\n';
    return 1;
  }
}
