// long-rooms: what a live subscription to a long chat room costs kovrel-cloud in memory, and how
// long its first full snapshot takes.
//
//   long-rooms [--server PATH] [--rooms R] [--messages M] [--contacts C] [--threads T] [--settle S]
//
// Accounts of one e-mail domain chat in one-to-one rooms that hold M messages each, stored before
// anyone listens. With --contacts 1 (the default) every account has one room, with one other
// account; with an even C every account has C rooms, with its C nearest accounts on a circle.
// Then every account opens one WebSocket and follows each of its rooms with the chat page's live
// query (ordered by timestamp, newest first, no limit), all at once: two subscriptions per room.
// Every 200 WebSockets connect from an address of their own (127.0.0.1, 127.0.0.2, ...), as the
// server takes at most 256 connections from one.
//
// Reported: the time from sending a listen to receiving its first full snapshot (p50, p99, the
// last one), and the server's resident memory before anyone listens, while everyone listens and
// --settle seconds after all have left, with the difference per subscription.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chat_load_message.h"
#include "chat_load_server.h"
#include "load_client.h"

namespace kovrel::bench {
namespace {

constexpr std::string_view kDomain = "longrooms.example";
constexpr std::size_t kWritesPerCommit = 500;  // the most a commit may hold
constexpr int kSeedConnections = 16;
constexpr std::size_t kFollowersPerAddress = 200;  // with the seeding's, under the server's 256
constexpr std::size_t kMaxListenMessage = 1024 * 1024 * 1024;
constexpr auto kJoinTimeout = std::chrono::minutes(30);

#ifdef KOVREL_CLOUD_BINARY
constexpr const char* kDefaultServer = KOVREL_CLOUD_BINARY;
#else
constexpr const char* kDefaultServer = "";
#endif

struct Options {
  std::string server = kDefaultServer;
  int rooms = 1000;
  int messages = 10000;
  int contacts = 1;
  int threads = 4;
  double settle = 30;
};

constexpr std::string_view kUsage =
    "usage: long-rooms [--server PATH] [--rooms R] [--messages M] [--contacts C] [--threads T] [--settle S]\n"
    "  --rooms      one-to-one rooms (default 1000), each followed by both of its accounts\n"
    "  --messages   messages stored in each room before anyone listens (default 10000)\n"
    "  --contacts   rooms per account: 1 (default) or an even number; each account has one\n"
    "               WebSocket with a subscription per room\n"
    "  --threads    the load program's I/O threads (default 4)\n"
    "  --settle     how long (default 30 s) after the listeners left to read the memory again\n";

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") throw UsageError("");
    if (i + 1 >= argc) throw UsageError(name + " needs a value");
    const std::string value = argv[++i];
    if (name == "--server") options.server = value;
    else if (name == "--rooms") options.rooms = countOption(name, value, 1, 1'000'000);
    else if (name == "--messages") options.messages = countOption(name, value, 0, 10'000'000);
    else if (name == "--contacts") options.contacts = countOption(name, value, 1, 1000);
    else if (name == "--threads") options.threads = countOption(name, value, 1, 256);
    else if (name == "--settle") options.settle = numberOption(name, value);
    else throw UsageError("unknown option " + name);
  }
  if (options.server.empty()) throw UsageError("this build knows no kovrel-cloud binary; give --server PATH");
  if (options.contacts != 1 && options.contacts % 2 != 0) throw UsageError("--contacts must be 1 or even");
  if (options.contacts > 1 && (2 * options.rooms) % options.contacts != 0) {
    throw UsageError("--contacts must divide twice the number of rooms");
  }
  if (options.contacts > 1 && 2 * options.rooms / options.contacts <= options.contacts) {
    throw UsageError("too few rooms for so many contacts");
  }
  if (options.settle < 0) throw UsageError("--settle must not be negative");
  return options;
}

struct Room {
  std::size_t a = 0;  // the two accounts' indexes
  std::size_t b = 0;
  std::string collection;
  std::string listenQuery;  // the "query" member of its listen message
};

// Adds the room's messages in commits of kWritesPerCommit, sent by its two accounts in turns, a
// commit each (a message is sent, and so written, by its sender alone).
awaitable<void> seedRooms(tcp::endpoint endpoint, std::string host, const std::vector<Room>& rooms,
                          const std::vector<Account>& accounts, int messages, std::atomic<std::size_t>& next,
                          std::uint64_t seed) {
  HttpConnection http(co_await asio::this_coro::executor, endpoint, std::move(host));
  std::mt19937_64 random(seed);
  constexpr std::string_view kIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);
  for (std::size_t r = next.fetch_add(1); r < rooms.size(); r = next.fetch_add(1)) {
    const Room& room = rooms[r];
    const std::string uidA = Json(accounts[room.a].uid).dump();
    const std::string uidB = Json(accounts[room.b].uid).dump();
    for (int first = 0; first < messages; first += static_cast<int>(kWritesPerCommit)) {
      const int last = std::min(messages, first + static_cast<int>(kWritesPerCommit));
      const bool byA = (first / static_cast<int>(kWritesPerCommit)) % 2 == 0;
      std::string body;
      body.reserve(static_cast<std::size_t>(last - first) * 360 + 16);
      body += R"({"writes":[)";
      for (int m = first; m < last; ++m) {
        if (m != first) body += ',';
        body += R"({"kind":"set","path":")";
        body += room.collection;
        body += '/';
        body += randomText(random, kMessageIdLength, kIdAlphabet);
        body += R"(","fields":{"text":"stored message )";
        body += std::to_string(m);
        body += R"( of a long room, long enough to look like what people write","senderId":)";
        body += byA ? uidA : uidB;
        body += R"(,"receiverId":)";
        body += byA ? uidB : uidA;
        body += R"(,"timestamp":{"$timestamp":")";
        appendTimestamp(body, start + std::chrono::seconds(m));
        body += R"("},"isRead":false,"isBold":false,"isItalic":false,"repliedTo":null})";
        body += R"(,"precondition":{"exists":false}})";
      }
      body += "]}";
      const auto& author = accounts[byA ? room.a : room.b];
      auto response = co_await http.post("/v1/documents:commit", std::move(body), author.authorization);
      if (response.result() != http::status::ok) throw std::runtime_error("seeding refused: " + describe(response));
    }
  }
  http.close();
}

// One account's WebSocket, following all of its rooms.
class Follower {
 public:
  Follower(asio::io_context& context, const Account& account, std::vector<const Room*> rooms)
      : _ws(context), _account(account), _rooms(std::move(rooms)), _firstAt(_rooms.size(), 0) {}

  // Connects (from `source` when given), listens to every room and reads until each has its
  // first full snapshot.
  awaitable<void> follow(tcp::endpoint endpoint, std::string host, std::optional<asio::ip::address> source) {
    // The server's I/O threads make the first reads of the listens before them, so under a
    // storm of joins an upgrade can wait that long.
    co_await openListen(_ws, endpoint, host, _account.authorization, kJoinTimeout, kMaxListenMessage, source);
    _sentAt = nowNs();
    for (std::size_t i = 0; i < _rooms.size(); ++i) {
      const std::string listen = R"({"type":"listen","id":)" + std::to_string(i + 1) + R"(,"query":)" + _rooms[i]->listenQuery + "}";
      co_await _ws.async_write(asio::buffer(listen), use_awaitable);
    }
    std::size_t waiting = _rooms.size();
    ListenMessage message;
    while (waiting > 0) {
      co_await _ws.async_read(_buffer, use_awaitable);
      const auto arrival = nowNs();
      const auto data = _buffer.cdata();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      _bytes += text.size();
      const bool readable = readListenMessage(text, message);
      _buffer.consume(_buffer.size());
      if (!readable) throw std::runtime_error("an unreadable message");
      if (message.type == "error") throw std::runtime_error("a listen was refused: " + message.errorCode);
      if (message.type != "snapshot" || !message.full || message.id < 1) continue;
      const auto index = static_cast<std::size_t>(message.id - 1);
      if (index >= _firstAt.size() || _firstAt[index] != 0) continue;
      _firstAt[index] = arrival;
      _documents += message.addedPaths.size();
      --waiting;
    }
  }

  // Ends the connection with a close handshake.
  awaitable<void> leave() {
    beast::error_code ec;
    co_await _ws.async_close(websocket::close_code::normal, asio::redirect_error(use_awaitable, ec));
  }

  asio::any_io_executor executor() { return _ws.get_executor(); }
  std::int64_t sentAt() const { return _sentAt; }
  const std::vector<std::int64_t>& firstAt() const { return _firstAt; }
  std::uint64_t bytes() const { return _bytes; }
  std::uint64_t documents() const { return _documents; }

 private:
  ListenSocket _ws;
  beast::flat_buffer _buffer;
  const Account& _account;
  std::vector<const Room*> _rooms;
  std::int64_t _sentAt = 0;
  std::vector<std::int64_t> _firstAt;  // per room: when its first full snapshot arrived (ns)
  std::uint64_t _bytes = 0;
  std::uint64_t _documents = 0;
};

// The server takes at most 256 connections from one address. Over the loopback every address of
// 127.0.0.0/8 is this machine's, so the followers beyond the first kFollowersPerAddress connect
// from 127.0.0.2, 127.0.0.3 and so on, as the people of a company would from their own machines.
std::optional<asio::ip::address> sourceAddress(const tcp::endpoint& server, std::size_t follower) {
  const std::size_t block = follower / kFollowersPerAddress;
  if (block == 0 || !server.address().is_v4() || !server.address().is_loopback()) return std::nullopt;
  if (block > 250) throw std::runtime_error("too many followers for the loopback's addresses");
  return asio::ip::address_v4((127u << 24) | static_cast<unsigned>(1 + block));
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

int run(const Options& options) {
  OwnServer server(options.server);
  const Target target = parseUrl(server.url());
  const tcp::endpoint endpoint = resolve(target);
  Pool pool(options.threads);

  const auto C = static_cast<std::size_t>(options.contacts);
  const auto R = static_cast<std::size_t>(options.rooms);
  const std::size_t A = C == 1 ? 2 * R : 2 * R / C;
  std::mt19937_64 random(std::random_device{}());
  constexpr std::string_view kAny = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<Account> accounts;
  for (std::size_t a = 0; a < A; ++a) {
    accounts.push_back({"long-" + std::to_string(a) + "@" + std::string(kDomain), randomText(random, 24, kAny), {}, {}});
  }
  const auto began = Clock::now();
  // The company's administrator registers it and then creates the accounts.
  Account admin{"long-admin@" + std::string(kDomain), randomText(random, 24, kAny), {}, {}};
  asio::co_spawn(*pool.contexts().front(), registerCompany(endpoint, target.hostHeader, admin, server.dataDir()),
                 asio::use_future)
      .get();
  allowAccounts(options.server, server.dataDir(), std::string(kDomain), accounts.size() + 1);
  signUpAll(pool.contexts(), endpoint, target.hostHeader, accounts, &admin);

  std::vector<Room> rooms;
  if (C == 1) {
    for (std::size_t k = 0; k < R; ++k) rooms.push_back({2 * k, 2 * k + 1, {}, {}});
  } else {
    for (std::size_t a = 0; a < A; ++a) {
      for (std::size_t d = 1; d <= C / 2; ++d) rooms.push_back({a, (a + d) % A, {}, {}});
    }
  }
  std::vector<std::vector<const Room*>> roomsOf(A);
  for (auto& room : rooms) {
    std::string first = accounts[room.a].uid;
    std::string second = accounts[room.b].uid;
    if (second < first) std::swap(first, second);
    room.collection = std::string(kDomain) + "/chats/" + first + "_" + second;
    room.listenQuery =
        Json{{"collection", room.collection}, {"orderBy", {{"field", "timestamp"}, {"descending", true}}}}.dump();
    roomsOf[room.a].push_back(&room);
    roomsOf[room.b].push_back(&room);
  }
  const auto signedUp = Clock::now();

  {
    std::atomic<std::size_t> next{0};
    std::vector<std::future<void>> seeding;
    for (int i = 0; i < kSeedConnections; ++i) {
      seeding.push_back(asio::co_spawn(pool.next(),
                                       seedRooms(endpoint, target.hostHeader, rooms, accounts, options.messages, next,
                                                 random()),
                                       asio::use_future));
    }
    waitAll(seeding, std::nullopt, "storing the messages");
  }
  const auto seeded = Clock::now();
  // What the server holds with nobody listening, once what the seeding freed has gone back.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto before = server.memory();
  server.resetPeak();

  const auto joining = Clock::now();
  std::vector<std::unique_ptr<Follower>> followers;
  std::vector<std::future<void>> following;
  for (std::size_t a = 0; a < A; ++a) {
    auto& context = pool.next();
    followers.push_back(std::make_unique<Follower>(context, accounts[a], roomsOf[a]));
    following.push_back(asio::co_spawn(
        context, followers.back()->follow(endpoint, target.hostHeader, sourceAddress(endpoint, a)), asio::use_future));
  }
  waitAll(following, Clock::now() + kJoinTimeout, "the first snapshots");
  const auto joined = Clock::now();

  // Once the snapshots' texts are sent and freed, what the subscriptions themselves hold.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto listening = server.memory();

  std::vector<std::future<void>> leaving;
  for (auto& follower : followers) leaving.push_back(asio::co_spawn(follower->executor(), follower->leave(), asio::use_future));
  waitAll(leaving, Clock::now() + std::chrono::minutes(2), "leaving");
  std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));
  const auto after = server.memory();
  pool.stop();
  const bool clean = server.stop();

  std::vector<std::int64_t> latencies;
  std::uint64_t bytes = 0, documents = 0;
  for (const auto& follower : followers) {
    for (const auto at : follower->firstAt()) latencies.push_back(at - follower->sentAt());
    bytes += follower->bytes();
    documents += follower->documents();
  }
  std::sort(latencies.begin(), latencies.end());
  const auto subscriptions = latencies.size();
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const double perSubscription =
      static_cast<double>(listening.resident > before.resident ? listening.resident - before.resident : 0) /
      static_cast<double>(std::max<std::size_t>(subscriptions, 1));

  std::cout << std::fixed << std::setprecision(1) << "subscriptions=" << subscriptions << '\n'
            << "first_snapshot_p50_ms=" << percentileMs(latencies, 0.50) << '\n'
            << "first_snapshot_p99_ms=" << percentileMs(latencies, 0.99) << '\n'
            << "first_snapshot_last_ms=" << (latencies.empty() ? 0.0 : static_cast<double>(latencies.back()) / 1e6)
            << '\n'
            << "server_rss_before_mib=" << mib(before.resident) << '\n'
            << "server_rss_listening_mib=" << mib(listening.resident) << '\n'
            << "server_peak_rss_mib=" << mib(listening.peak) << '\n'
            << "server_final_rss_mib=" << mib(after.resident) << '\n'
            << "memory_per_subscription_kib=" << perSubscription / 1024.0 << '\n'
            << std::setprecision(2) << "memory_per_followed_message_bytes="
            << perSubscription / std::max(1.0, static_cast<double>(options.messages)) << '\n';
  std::cerr << "long-rooms: " << A << " accounts, " << rooms.size() << " rooms of " << options.messages
            << " messages, " << subscriptions << " subscriptions (" << C << " per WebSocket); sign-up "
            << ms(signedUp - began) << " ms, storing " << ms(seeded - signedUp) << " ms, all first snapshots "
            << ms(joined - joining) << " ms; " << documents << " documents, "
            << std::setprecision(1) << mib(bytes) << " MiB received\n";
  if (!clean) std::cerr << "long-rooms: kovrel-cloud did not stop cleanly\n";
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace kovrel::bench

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return kovrel::bench::run(kovrel::bench::parseOptions(argc, argv));
  } catch (const kovrel::bench::UsageError& e) {
    if (*e.what()) std::cerr << "long-rooms: " << e.what() << '\n';
    std::cerr << kovrel::bench::kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "long-rooms: " << e.what() << '\n';
    return 1;
  }
}
