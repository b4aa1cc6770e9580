#include "live/hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kovrel/cloud/company.h"
#include "live_support.h"

namespace kovrel::server::live {
namespace {

using namespace testing;
using cloud::Filter;
using cloud::OrderBy;
using cloud::Value;

// Upper bound for the waits in the threaded tests, so a hub or writer that stops making progress
// cannot hang the run.
constexpr auto kDeadline = std::chrono::seconds(15);
constexpr const char* kRoom = "acme.com/chats/room1";

Caller callerOf(std::string uid, std::string email) {
  Caller caller;
  caller.uid = std::move(uid);
  caller.domain = cloud::companyRoot(email);
  caller.email = std::move(email);
  return caller;
}

Caller alice() { return callerOf("u1", "alice@acme.com"); }

LiveOptions withSlack(std::int64_t slack) {
  LiveOptions options;
  // A negative value keeps the default of LiveOptions, so the parameter lists can ask for it with
  // -1.
  if (slack >= 0) options.windowSlack = slack;
  return options;
}

// gtest allows only letters, digits and underscores in these names, so -1 is spelled out as
// Default.
std::string slackName(const ::testing::TestParamInfo<std::int64_t>& param) {
  return param.param < 0 ? std::string("Default") : "Slack" + std::to_string(param.param);
}

// Everything is open except what lies under the top-level collection "secret".
ListenAccess openExceptSecret() {
  const auto refuse = [](const Path& path) {
    // The root test comes first, so front() is not asked of a path without segments.
    if (!path.isRoot() && path.segments().front() == "secret") {
      throw cloud::Error(cloud::code::kPermissionDenied, "Missing or insufficient permissions.");
    }
  };
  // Documents are judged by their own path, queries by their collection only; both share one rule,
  // copied into each function so that it outlives this call.
  return ListenAccess{[refuse](const Caller&, const Path& path) { refuse(path); },
                      [refuse](const Caller&, const Query& query) { refuse(query.collection); }};
}

Query roomQuery() { return Query::of(Path::parse(kRoom)); }

// Takes the query by value, so the caller's query stays as it was and one base can serve several
// variants. No limit means the whole result.
Query ordered(Query query, std::string field, bool descending = false, std::optional<std::int64_t> limit = {}) {
  query.orderBy = OrderBy{std::move(field), descending};
  query.limit = limit;
  return query;
}

// One client connection to the hub.
struct Session {
  std::shared_ptr<FakeOutbox> outbox = std::make_shared<FakeOutbox>();
  std::shared_ptr<http::SocketHandler> handler;
  Client client;

  // The members above are initialised before this body runs, so the outbox exists when the
  // acceptor gets it. The hub's side holds a share of it until closed().
  Session(LiveHub& hub, Caller caller = alice()) { handler = hub.acceptor()(caller, outbox); }

  void send(const std::string& text) { handler->receive(text); }
  // Lets the hub finish, then applies and returns what arrived.
  std::vector<Json> receive(LiveHub& hub) {
    // Without the sync, take() could run before the hub has queued its messages and the test would
    // see too few.
    hub.sync();
    auto messages = outbox->take();
    client.apply(messages);
    return messages;
  }
};

// "added a -1 0": a change in a form that reads well in an expectation (the document id only).
std::vector<std::string> describe(const Json& snapshot) {
  std::vector<std::string> out;
  for (const auto& change : snapshot.at("changes")) {
    // A change carries its path either directly or inside the document it brings, so both forms
    // are read.
    const auto path = change.contains("path") ? change.at("path").get<std::string>()
                                              : change.at("document").at("path").get<std::string>();
    out.push_back(change.at("type").get<std::string>() + " " + Path::parse(path).id() + " " +
                  std::to_string(change.at("oldIndex").get<int>()) + " " +
                  std::to_string(change.at("newIndex").get<int>()));
  }
  return out;
}

std::vector<std::string> ids(const ClientView& view) {
  std::vector<std::string> out;
  for (const auto& path : view.paths()) out.push_back(Path::parse(path).id());
  return out;
}

std::string doc(const std::string& id) { return std::string(kRoom) + "/" + id; }

class LiveHubTest : public ::testing::Test {
 protected:
  explicit LiveHubTest(LiveOptions options = {}) : hub(store, openExceptSecret(), std::move(options)) {}

  // Commits and waits until every snapshot of it is out.
  std::int64_t commit(std::vector<Write> writes) {
    const auto version = store.write(std::move(writes));
    hub.sync();
    return version;
  }

  // The hub refers to the store, so `store` is declared before `hub`: it is built first and
  // destroyed last.
  MemoryStore store;
  LiveHub hub;
};

TEST_F(LiveHubTest, OrderedQueryReportsEachChangeWithIndexesThatApplyInOrder) {
  Session session(hub);
  session.send(listenQuery(1, ordered(roomQuery(), "ts")));
  auto first = session.receive(hub);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].at("full").get<bool>());
  EXPECT_TRUE(first[0].at("documents").empty());

  struct Step {
    std::vector<Write> writes;
    std::vector<std::string> changes;  // empty: no snapshot at all
    std::vector<std::string> result;
  };
  // Indexes count on the list left by the change before, with -1 for no place. In the last step
  // the client holds [a]: d goes to 1, giving [a, d]; removing a at 0 leaves [d]; e goes in at 0,
  // giving [e, d].
  const std::vector<Step> steps = {
      {{setDoc(doc("a"), {{"ts", 10}}), setDoc(doc("b"), {{"ts", 20}}), setDoc(doc("c"), {{"ts", 30}})},
       {"added a -1 0", "added b -1 1", "added c -1 2"},
       {"a", "b", "c"}},
      // A modification that moves the document reports where it was and where it goes.
      {{mergeDoc(doc("a"), {{"ts", 25}})}, {"modified a 0 1"}, {"b", "a", "c"}},
      {{mergeDoc(doc("c"), {{"ts", 1}})}, {"modified c 2 0"}, {"c", "b", "a"}},
      // A change that keeps the place is still reported.
      {{mergeDoc(doc("b"), {{"text", "hi"}})}, {"modified b 1 1"}, {"c", "b", "a"}},
      {{deleteDoc(doc("c"))}, {"removed c 0 -1"}, {"b", "a"}},
      // Without the order field the document leaves the result.
      {{setDoc(doc("b"), {{"text", "no ts"}})}, {"removed b 0 -1"}, {"a"}},
      // Outside the collection, in a sub-collection, or deleting what is not there: nothing.
      {{setDoc("acme.com/chats/room2/x", {{"ts", 5}}), setDoc(doc("a") + "/likes/l1", {{"ts", 5}}),
        deleteDoc(doc("zz"))},
       {},
       {"a"}},
      // Several changes of one commit arrive as one snapshot, in write order.
      {{setDoc(doc("d"), {{"ts", 40}}), deleteDoc(doc("a")), setDoc(doc("e"), {{"ts", 0}})},
       {"added d -1 1", "removed a 0 -1", "added e -1 0"},
       {"e", "d"}},
  };
  for (const auto& step : steps) {
    const auto version = commit(step.writes);
    auto messages = session.receive(hub);
    if (step.changes.empty()) {
      EXPECT_TRUE(messages.empty()) << messages.size() << " unexpected snapshot(s) at version " << version;
    } else {
      ASSERT_EQ(messages.size(), 1u) << "at version " << version;
      EXPECT_EQ(messages[0].at("version").get<std::int64_t>(), version);
      EXPECT_EQ(describe(messages[0]), step.changes) << "at version " << version;
    }
    EXPECT_EQ(ids(session.client.views[1]), step.result) << "at version " << version;
    EXPECT_EQ(session.client.views[1].documents, encodeAll(store.query(ordered(roomQuery(), "ts"))));
  }
}

class LimitedQueryTest : public LiveHubTest, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  LimitedQueryTest() : LiveHubTest(withSlack(GetParam())) {}
};

// The same changes whether the documents beyond the limit are at hand (default slack) or have to
// be read again from the store (no slack).
TEST_P(LimitedQueryTest, AdditionPushesTheLastOutAndRemovalBringsTheNextIn) {
  commit({setDoc(doc("a"), {{"ts", 10}}), setDoc(doc("b"), {{"ts", 20}}), setDoc(doc("c"), {{"ts", 30}}),
          setDoc(doc("d"), {{"ts", 40}})});
  // Descending with a limit of 2: of 10, 20, 30 and 40 the view holds d and c.
  const auto query = ordered(roomQuery(), "ts", true, 2);
  Session session(hub);
  session.send(listenQuery(1, query));
  session.receive(hub);
  ASSERT_EQ(ids(session.client.views[1]), (std::vector<std::string>{"d", "c"}));

  struct Step {
    Write write;
    std::vector<std::string> changes;
  };
  // The removal comes before the addition, so the list never grows beyond its limit. For e at 50,
  // [d, c] loses c at index 1 and then takes e at 0. When d drops to 5 it leaves, and b at 20,
  // until then the best one outside, follows at index 1.
  const std::vector<Step> steps = {
      {setDoc(doc("e"), {{"ts", 50}}), {"removed c 1 -1", "added e -1 0"}},
      {deleteDoc(doc("e")), {"removed e 0 -1", "added c -1 1"}},
      {mergeDoc(doc("d"), {{"ts", 5}}), {"removed d 0 -1", "added b -1 1"}},
      {mergeDoc(doc("a"), {{"ts", 35}}), {"removed b 1 -1", "added a -1 0"}},
      {mergeDoc(doc("a"), {{"ts", 25}}), {"modified a 0 1"}},
      {setDoc(doc("f"), {{"ts", 1}}), {}},  // below the limit: not shown
      {deleteDoc(doc("b")), {}},
  };
  for (const auto& step : steps) {
    const auto version = commit({step.write});
    auto messages = session.receive(hub);
    if (step.changes.empty()) {
      EXPECT_TRUE(messages.empty()) << "at version " << version;
    } else {
      ASSERT_EQ(messages.size(), 1u) << "at version " << version;
      EXPECT_EQ(describe(messages[0]), step.changes) << "at version " << version;
    }
    EXPECT_EQ(session.client.views[1].documents, encodeAll(store.query(query))) << "at version " << version;
  }
  // Everything gone but one: the result shrinks below its limit.
  commit({deleteDoc(doc("a")), deleteDoc(doc("c")), deleteDoc(doc("d"))});
  session.receive(hub);
  // Only f, the lowest by ts and never shown until now, is left.
  EXPECT_EQ(ids(session.client.views[1]), std::vector<std::string>{"f"});
}

// -1 runs with the default slack, 0 with none and 1 with the smallest window beyond the limit.
INSTANTIATE_TEST_SUITE_P(Slack, LimitedQueryTest, ::testing::Values(-1, 0, 1), slackName);

TEST_F(LiveHubTest, LiveDocumentFollowsCreationChangesAndDeletion) {
  const std::string path = "acme.com/users/uids/u1";
  Session session(hub);
  // The id is chosen by the client; the views are kept under it, hence views[3] below.
  session.send(listenDocument(3, path));
  auto first = session.receive(hub);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].at("documents").empty());

  struct Step {
    Write write;
    std::vector<std::string> changes;
  };
  // A live document is a list of at most one entry, so the indexes are only 0 and -1. Deleting it
  // twice gives one removal, and a change to a neighbour gives nothing.
  const std::vector<Step> steps = {
      {setDoc(path, {{"name", "Alice"}}), {"added u1 -1 0"}},
      {mergeDoc(path, {{"online", true}}), {"modified u1 0 0"}},
      {setDoc("acme.com/users/uids/u2", {{"name", "Bob"}}), {}},
      {deleteDoc(path), {"removed u1 0 -1"}},
      {deleteDoc(path), {}},
      {setDoc(path, {{"name", "Alice again"}}), {"added u1 -1 0"}},
  };
  for (const auto& step : steps) {
    const auto version = commit({step.write});
    auto messages = session.receive(hub);
    if (step.changes.empty()) {
      EXPECT_TRUE(messages.empty()) << "at version " << version;
    } else {
      ASSERT_EQ(messages.size(), 1u) << "at version " << version;
      EXPECT_EQ(describe(messages[0]), step.changes);
    }
    const auto expected = store.get(Path::parse(path));
    EXPECT_EQ(session.client.views[3].documents,
              encodeAll(expected ? std::vector{*expected} : std::vector<Document>{}));
  }
}

// ---- Random commits against several query shapes ----

struct Shape {
  std::string name;
  std::optional<Query> query;       // a live query, or
  std::optional<std::string> path;  // a live document
};

// The order is fixed because the tests remember a subscription's shape by its index in this list.
// Together the shapes cover a plain collection, both sort directions, filters, groups over several
// collections and a single document.
std::vector<Shape> shapes() {
  const auto items = Query::of(Path::parse("acme.com/A/items"));
  std::vector<Shape> out;
  out.push_back({"unordered", items, {}});
  out.push_back({"ascending limit 3", ordered(items, "n", false, 3), {}});
  auto flagged = ordered(items, "n", true, 2);
  flagged.filters.push_back(Filter{"k", Filter::Op::Equal, Value(true)});
  out.push_back({"equality, descending limit 2", flagged, {}});
  // The bounds lie inside the values 0 to 5.5 that randomWrite() gives n, so documents move in and
  // out of the range.
  auto range = ordered(items, "n");
  range.filters.push_back(Filter{"n", Filter::Op::GreaterOrEqual, Value(2)});
  range.filters.push_back(Filter{"n", Filter::Op::LessOrEqual, Value(4)});
  out.push_back({"range", range, {}});
  out.push_back({"group by text, limit 4", ordered(Query::group("items"), "s", false, 4), {}});
  auto groupX = Query::group("items");
  groupX.filters.push_back(Filter{"s", Filter::Op::Equal, Value("x")});
  out.push_back({"group equality", groupX, {}});
  out.push_back({"limit 1", ordered(items, "n", true, 1), {}});
  // d1 is one of the ids d0 to d7 that randomWrite() uses, so it can be created, changed and
  // deleted along the way.
  out.push_back({"document", {}, "acme.com/A/items/d1"});
  return out;
}

// A random write to one of a few documents in two collections of the group "items".
Write randomWrite(std::mt19937& random) {
  static const std::vector<std::string> rooms = {"acme.com/A/items/", "acme.com/B/items/"};
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // The comparison gives index 1 one time in four, so about a quarter of the writes go to B and
  // the rest to A. With only eight ids per collection, writes keep hitting documents that exist.
  const std::string path = rooms[static_cast<std::size_t>(pick(4) == 0)] + "d" + std::to_string(pick(8));
  // Of ten values, 0 and 1 delete, 2 to 5 set and 6 to 9 merge.
  const int kind = pick(10);
  if (kind < 2) return deleteDoc(path);
  Map fields;
  // One time in six n is left out, which takes a set document out of results ordered by n.
  // Otherwise it is 0 to 5, one time in five with a half added, so whole and fractional numbers
  // mix and documents can tie.
  if (pick(6) != 0) fields["n"] = pick(5) == 0 ? Value(pick(6) + 0.5) : Value(pick(6));
  // Gives "v", "w", "x" or "y"; the group equality shape looks for "x".
  if (pick(4) != 0) fields["s"] = std::string(1, static_cast<char>('v' + pick(4)));
  if (pick(3) != 0) fields["k"] = pick(2) == 0;
  return kind < 6 ? setDoc(path, std::move(fields)) : mergeDoc(path, std::move(fields));
}

// Asks the store's history, not its present state, so a snapshot can be checked after later
// commits have changed the documents.
std::vector<Json> expectedAt(MemoryStore& store, const Shape& shape, std::int64_t version) {
  if (shape.query) return encodeAll(store.resultAt(*shape.query, version));
  const auto doc = store.documentAt(Path::parse(*shape.path), version);
  return doc ? encodeAll({*doc}) : std::vector<Json>{};
}

std::string listenTo(std::int64_t id, const Shape& shape) {
  return shape.query ? listenQuery(id, *shape.query) : listenDocument(id, *shape.path);
}

// Every list the client held, at every version it was told, is what the store held then.
void expectEveryViewMatches(MemoryStore& store, Client& client, const std::vector<Shape>& all,
                            const std::map<std::int64_t, std::size_t>& shapeOf) {
  std::map<std::pair<std::size_t, std::int64_t>, std::vector<Json>> expected;  // many views share a shape
  for (const auto& [id, view] : client.views) {
    // Only ids that received a message have a view; a subscription dropped before its first
    // snapshot is not looked at.
    ASSERT_TRUE(shapeOf.contains(id)) << "a message for unknown id " << id;
    const auto index = shapeOf.at(id);
    const auto& shape = all[index];
    ASSERT_FALSE(view.error) << shape.name << ": " << *view.error;
    // Without this, a view with no snapshots would pass, since the loop below would have nothing
    // to compare.
    ASSERT_FALSE(view.seen.empty()) << shape.name;
    for (const auto& [version, documents] : view.seen) {
      // try_emplace adds an empty list only for a new pair of shape and version; `fresh` then says
      // that it still has to be filled.
      auto [at, fresh] = expected.try_emplace({index, version});
      if (fresh) at->second = expectedAt(store, shape, version);
      ASSERT_EQ(documents, at->second) << shape.name << " (id " << id << ") at version " << version;
    }
  }
}

class RandomCommitsTest : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(RandomCommitsTest, DeltasAppliedToTheFirstSnapshotGiveTheStoreResultAtEveryVersion) {
  MemoryStore store;
  LiveHub hub(store, openExceptSecret(), withSlack(GetParam()));
  const auto all = shapes();
  // The seeds fix the writes, so a failure can be repeated. The store and hub are kept from one
  // seed to the next, so later rounds start with documents already there.
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 random(seed);
    Session session(hub);
    std::map<std::int64_t, std::size_t> shapeOf;
    std::int64_t nextId = 1;
    const auto listenAll = [&] {
      for (std::size_t i = 0; i < all.size(); ++i) {
        // Each call hands out new ids: with eight shapes, 1 to 8 at the start and 9 to 16 at step
        // 150.
        shapeOf[nextId] = i;
        session.send(listenTo(nextId++, all[i]));
      }
    };
    listenAll();
    for (int step = 0; step < 300; ++step) {
      std::vector<Write> writes;
      const int count = 1 + static_cast<int>(random() % 3);
      for (int w = 0; w < count; ++w) writes.push_back(randomWrite(random));
      store.write(std::move(writes));
      if (step == 150) listenAll();  // late listeners start from a busy state
      // Messages are taken only every tenth commit, so the deltas of several commits pile up and
      // have to apply in order.
      if (step % 10 == 0) session.receive(hub);
    }
    session.receive(hub);
    expectEveryViewMatches(store, session.client, all, shapeOf);
    // And each ends where the store is now.
    for (const auto& [id, view] : session.client.views) {
      // The check above covers only the versions the client was told of; this one catches a last
      // change that was never sent.
      EXPECT_EQ(view.documents, expectedAt(store, all[shapeOf[id]], store.latestVersion())) << all[shapeOf[id]].name;
    }
    // Ends this session's subscriptions, so the next seed's commits are not sent to it as well.
    session.handler->closed();
  }
}

INSTANTIATE_TEST_SUITE_P(Slack, RandomCommitsTest, ::testing::Values(-1, 0), slackName);

// Listens, unlistens and listens again while another thread commits: no commit between a first
// read and the first change is missed or seen twice.
// Waits (with a deadline) until the writer thread has committed `version`.
void awaitVersion(MemoryStore& store, std::int64_t version) {
  // Giving up after the deadline does not fail the test; it only shifts when the listens fall
  // among the commits.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (store.latestVersion() < version && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

TEST(LiveHubConcurrency, ListensRacingCommitsNeitherMissNorRepeat) {
  MemoryStore store;
  LiveHub hub(store, openExceptSecret(), withSlack(1));
  const auto all = shapes();
  Session session(hub);
  constexpr int kCommits = 1000;
  constexpr int kRounds = 12;
  std::thread writer([&] {
    std::mt19937 random(7);
    for (int i = 0; i < kCommits; ++i) store.write({randomWrite(random), randomWrite(random)});
  });
  // Listens spread over the writer's run, some dropped again right away.
  std::map<std::int64_t, std::size_t> shapeOf;
  std::int64_t nextId = 1;
  for (int round = 0; round < kRounds; ++round) {
    // Whole-number division spreads the rounds: round 1 waits for version 83, round 6 for 500.
    awaitVersion(store, round * kCommits / kRounds);
    for (std::size_t i = 0; i < all.size(); ++i) {
      shapeOf[nextId] = i;
      session.send(listenTo(nextId++, all[i]));
    }
    // In rounds 1, 4, 7 and 10 this drops the last but one shape, limit 1: round 1 uses ids 9 to
    // 16, so nextId is 17 and id 15 goes.
    if (round % 3 == 1) session.send(unlisten(nextId - 2));
  }
  // Joined first, so latestVersion() is final and the hub is waited for up to the last commit.
  writer.join();
  ASSERT_TRUE(hub.waitForVersion(store.latestVersion(), kDeadline));
  session.receive(hub);
  expectEveryViewMatches(store, session.client, all, shapeOf);
}

// A store whose reads run ahead of the version it reports makes the hub see commits the first
// read already reflects; the lists still stay consistent and end where the store is.
TEST(LiveHubConcurrency, ReadsAheadOfTheReportedVersionStillConverge) {
  MemoryStore store(3);
  LiveHub hub(store, openExceptSecret(), withSlack(1));
  const auto all = shapes();
  Session session(hub);
  constexpr int kCommits = 800;
  constexpr int kRounds = 10;
  std::thread writer([&] {
    std::mt19937 random(11);
    for (int i = 0; i < kCommits; ++i) store.write({randomWrite(random)});
  });
  std::map<std::int64_t, std::size_t> shapeOf;
  std::int64_t nextId = 1;
  for (int round = 0; round < kRounds; ++round) {
    awaitVersion(store, round * kCommits / kRounds);
    for (std::size_t i = 0; i < all.size(); ++i) {
      shapeOf[nextId] = i;
      session.send(listenTo(nextId++, all[i]));
    }
  }
  writer.join();
  ASSERT_TRUE(hub.waitForVersion(store.latestVersion(), kDeadline));
  session.receive(hub);
  // Only the end state is compared: a first read may already hold more than its version says, so
  // the check at each version would not apply.
  for (const auto& [id, view] : session.client.views) {
    ASSERT_FALSE(view.error) << *view.error;
    EXPECT_EQ(view.documents, expectedAt(store, all[shapeOf[id]], store.latestVersion()))
        << all[shapeOf[id]].name << " (id " << id << ")";
  }
}

// ---- The messages a client sends ----

TEST_F(LiveHubTest, MalformedMessagesAreAnsweredAndTheConnectionGoesOn) {
  struct Case {
    std::string text;
    Json id;  // the id the error names
    std::string code;
  };
  // The error carries the id only when it was sent as a number; "3" as text, or a missing one,
  // comes back as null.
  const std::vector<Case> cases = {
      {"not json", nullptr, "invalid-argument"},
      {"[1, 2]", nullptr, "invalid-argument"},
      {R"({"id": 1})", 1, "invalid-argument"},
      {R"({"type": "subscribe", "id": 2})", 2, "invalid-argument"},
      {R"({"type": "listen", "document": "acme.com/users/uids/u1"})", nullptr, "invalid-argument"},
      {R"({"type": "listen", "id": "3", "document": "acme.com/users/uids/u1"})", nullptr, "invalid-argument"},
      {R"({"type": "listen", "id": 4})", 4, "invalid-argument"},
      {R"({"type": "listen", "id": 5, "document": "acme.com/users/uids"})", 5, "invalid-argument"},
      {R"({"type": "listen", "id": 6, "document": "acme.com//u1"})", 6, "invalid-argument"},
      {R"({"type": "listen", "id": 7, "document": 17})", 7, "invalid-argument"},
      {R"({"type": "listen", "id": 8, "document": "acme.com/users/uids/u1", "query": {"collection": "acme.com/users"}})",
       8, "invalid-argument"},
      {R"({"type": "listen", "id": 9, "query": {"collection": "acme.com/users", "limit": 0}})", 9, "invalid-argument"},
      {R"({"type": "listen", "id": 10, "query": {"collection": "acme.com/users", "filters": [{"field": "a", "op": ">=", "value": 1}, {"field": "b", "op": "<=", "value": 2}]}})",
       10, "invalid-argument"},
      {R"({"type": "listen", "id": 11, "query": {"collection": "acme.com/users", "filters": [{"field": "a", "op": "!=", "value": 1}]}})",
       11, "invalid-argument"},
      {R"({"type": "unlisten"})", nullptr, "invalid-argument"},
      {R"({"type": "auth"})", nullptr, "invalid-argument"},
      {R"({"type": "listen", "id": 12, "document": "secret/x/y/z"})", 12, "permission-denied"},
      {R"({"type": "listen", "id": 13, "query": {"collection": "secret/x/y"}})", 13, "permission-denied"},
  };
  Session session(hub);
  for (const auto& c : cases) {
    session.send(c.text);
    auto messages = session.receive(hub);
    ASSERT_EQ(messages.size(), 1u) << c.text;
    EXPECT_EQ(messages[0].at("type"), "error") << c.text;
    EXPECT_EQ(messages[0].at("id"), c.id) << c.text;
    EXPECT_EQ(messages[0].at("code"), c.code) << c.text;
    EXPECT_FALSE(messages[0].at("message").get<std::string>().empty());
  }
  // Unlistening what is not open is quietly accepted, and the connection still serves.
  session.send(unlisten(99));
  session.send(listenDocument(20, "acme.com/users/uids/u1"));
  auto messages = session.receive(hub);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("type"), "snapshot");
}

TEST_F(LiveHubTest, ErrorsUnlistenAndCloseEndSubscriptions) {
  Session session(hub);
  session.send(listenQuery(1, roomQuery()));
  session.send(listenQuery(2, roomQuery()));
  session.receive(hub);

  // A second listen with an open id is refused, and ends the one it collides with.
  session.send(listenDocument(1, "acme.com/users/uids/u1"));
  auto messages = session.receive(hub);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("type"), "error");
  EXPECT_EQ(messages[0].at("id"), 1);

  commit({setDoc(doc("a"), {{"ts", 1}})});
  messages = session.receive(hub);
  ASSERT_EQ(messages.size(), 1u) << "only subscription 2 is still open";
  EXPECT_EQ(messages[0].at("id"), 2);

  session.send(unlisten(2));
  commit({setDoc(doc("b"), {{"ts", 2}})});
  EXPECT_TRUE(session.receive(hub).empty());

  // The id is free again after an unlisten.
  session.send(listenQuery(2, roomQuery()));
  messages = session.receive(hub);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("documents").size(), 2u);

  // Closing lets go of everything the connection held, its Outbox included.
  session.handler->closed();
  commit({setDoc(doc("c"), {{"ts", 3}})});
  EXPECT_TRUE(session.receive(hub).empty());
  // The one reference left is the test's own. The handler object is still alive here, so it has
  // let go of its share.
  EXPECT_EQ(session.outbox.use_count(), 1);
}

TEST(LiveHubLimits, ListensBeyondTheLimitAreRefused) {
  MemoryStore store;
  LiveOptions options;
  options.maxSubscriptionsPerConnection = 2;
  LiveHub hub(store, openExceptSecret(), options);
  Session session(hub);
  session.send(listenQuery(1, roomQuery()));
  session.send(listenQuery(2, roomQuery()));
  session.send(listenQuery(3, roomQuery()));
  session.receive(hub);
  EXPECT_EQ(session.client.views[1].snapshots, 1);
  EXPECT_EQ(session.client.views[2].snapshots, 1);
  EXPECT_EQ(session.client.views[3].error, "resource-exhausted");
  // Another connection has its own allowance; an unlisten frees a place.
  Session other(hub);
  // Ids belong to a connection, so 1 can be used here while the first session has it open too.
  other.send(listenQuery(1, roomQuery()));
  session.send(unlisten(1));
  session.send(listenQuery(3, roomQuery()));
  EXPECT_EQ(other.receive(hub).at(0).at("type"), "snapshot");
  EXPECT_EQ(session.receive(hub).at(0).at("type"), "snapshot");
}

TEST(LiveHubAuth, TokenRefreshIsCheckedWhenAnAuthenticatorIsGiven) {
  MemoryStore store;
  LiveOptions options;
  options.authenticator = [](const std::string& token) -> std::optional<Caller> {
    if (token == "fresh") return alice();
    // A valid token, but for another user than the one who opened the connection, so it is refused
    // with permission-denied and not as invalid.
    if (token == "bob") return callerOf("u2", "bob@acme.com");
    return std::nullopt;
  };
  LiveHub hub(store, openExceptSecret(), std::move(options));
  Session session(hub);
  // No value means the refresh is accepted silently, without a message.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"fresh", std::nullopt}, {"stale", "invalid-token"}, {"bob", "permission-denied"}};
  for (const auto& [token, expected] : cases) {
    session.send(Json{{"type", "auth"}, {"token", token}}.dump());
    auto messages = session.receive(hub);
    if (!expected) {
      EXPECT_TRUE(messages.empty()) << token;
    } else {
      ASSERT_EQ(messages.size(), 1u) << token;
      EXPECT_EQ(messages[0].at("code"), *expected) << token;
    }
  }
}

// ---- A subscriber that falls behind ----

class LaggingTest : public LiveHubTest {
 protected:
  LaggingTest() : LiveHubTest(lagLimit()) {}

  // Static because it runs before the base class, which takes the options, is built.
  static LiveOptions lagLimit() {
    LiveOptions options;
    // The tests report 5000 queued bytes to be over this mark and 0 to be below it.
    options.lagBytes = 1000;
    return options;
  }
};

TEST_F(LaggingTest, BehindGetsNoChangesThenOneFullSnapshotAfterTheDrain) {
  Session session(hub);
  const auto query = ordered(roomQuery(), "ts", false, 3);
  session.send(listenQuery(1, query));
  session.send(listenDocument(2, doc("a")));
  session.send(listenDocument(3, doc("quiet")));
  session.receive(hub);

  session.outbox->setQueued(5000);
  commit({setDoc(doc("a"), {{"ts", 5}})});
  commit({setDoc(doc("b"), {{"ts", 3}}), setDoc(doc("c"), {{"ts", 9}})});
  // After the three commits d has 1, a 5 and c 9, so the query gives d, a, c; b came and went
  // unseen by the client.
  commit({deleteDoc(doc("b")), setDoc(doc("d"), {{"ts", 1}})});
  EXPECT_TRUE(session.receive(hub).empty()) << "nothing more is queued for a connection that is behind";

  session.outbox->setQueued(0);
  session.handler->drained();
  auto messages = session.receive(hub);
  // Subscriptions 1 and 2 changed; the document "quiet" did not, so 3 keeps its one snapshot.
  ASSERT_EQ(messages.size(), 2u) << "one full snapshot per subscription that changed";
  for (const auto& message : messages) {
    EXPECT_TRUE(message.at("full").get<bool>());
    EXPECT_EQ(message.at("version").get<std::int64_t>(), store.latestVersion());
  }
  EXPECT_EQ(session.client.views[1].documents, encodeAll(store.query(query)));
  EXPECT_EQ(ids(session.client.views[2]), std::vector<std::string>{"a"});
  EXPECT_EQ(session.client.views[3].snapshots, 1);

  // Changes flow again.
  commit({deleteDoc(doc("a"))});
  messages = session.receive(hub);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_FALSE(messages[0].at("full").get<bool>());
  EXPECT_EQ(session.client.views[1].documents, encodeAll(store.query(query)));
  EXPECT_TRUE(session.client.views[2].documents.empty());
}

TEST_F(LaggingTest, ADrainJustBeforeTheConnectionIsMarkedBehindIsNotLost) {
  Session session(hub);
  session.send(listenDocument(1, doc("a")));
  session.receive(hub);
  // The queue reads full when the hub checks it, and has drained (with drained() seeing no flag)
  // by the time the hub raises the flag and looks again.
  session.outbox->scriptQueued({5000, 0});
  commit({setDoc(doc("a"), {{"ts", 1}})});
  hub.sync();  // the resync the hub queued for itself
  auto messages = session.receive(hub);
  // drained() is not called in this test, so the snapshot can only come from the hub's own second
  // look at the queue.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].at("full").get<bool>());
  EXPECT_EQ(ids(session.client.views[1]), std::vector<std::string>{"a"});
}

TEST_F(LaggingTest, ListensWhileBehindStartWithTheDrain) {
  Session session(hub);
  session.send(listenDocument(1, doc("a")));
  session.receive(hub);
  session.outbox->setQueued(5000);
  commit({setDoc(doc("a"), {{"ts", 1}})});
  session.send(listenQuery(2, roomQuery()));
  EXPECT_TRUE(session.receive(hub).empty());
  session.outbox->setQueued(0);
  session.handler->drained();
  auto messages = session.receive(hub);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(ids(session.client.views[2]), std::vector<std::string>{"a"});
}

// A listen's first read runs on the hub's read threads: the connection's thread, which other
// connections share, only indexes it.
TEST(LiveHubReads, AListensFirstReadLeavesTheConnectionsThread) {
  struct Recording : MemoryStore {
    VersionedQuery queryVersioned(const Query& query) override {
      note();
      return MemoryStore::queryVersioned(query);
    }
    VersionedGet getVersioned(const Path& path) override {
      note();
      return MemoryStore::getVersioned(path);
    }
    void note() {
      std::lock_guard lock(mutex);
      readers.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<std::thread::id> readers;  // the threads that read, in no particular order
  } store;
  store.write({setDoc(doc("a"), {{"ts", 1}})});
  LiveHub hub(store, openExceptSecret());
  Session session(hub);
  session.send(listenQuery(1, roomQuery()));
  session.send(listenDocument(2, doc("a")));
  session.receive(hub);
  ASSERT_EQ(store.readers.size(), 2u);
  for (const auto& reader : store.readers) EXPECT_NE(reader, std::this_thread::get_id());
  EXPECT_EQ(ids(session.client.views[1]), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(session.client.views[2]), std::vector<std::string>{"a"});
}

// First full snapshots are not falling behind: a socket that opens several long results at once
// gets them queued one after another, beyond the lag limit, up to the limit for full snapshots;
// the rest come after the drain. Changes meanwhile count against the lag limit alone.
TEST(LiveHubFirstSnapshots, QueueUpToTheirOwnLimitAndTheRestFollowTheDrain) {
  MemoryStore store;
  LiveOptions options;
  options.lagBytes = 1000;
  options.snapshotBytes = 20000;
  LiveHub hub(store, openExceptSecret(), options);
  constexpr int kRooms = 6;
  const auto room = [](int r) { return Query::of(Path::parse("rooms/r" + std::to_string(r) + "/messages")); };
  for (int r = 0; r < kRooms; ++r) {
    std::vector<Write> writes;
    for (int m = 0; m < 40; ++m) {
      writes.push_back(setDoc(room(r).collection.str() + "/m" + std::to_string(100 + m),
                              {{"text", std::string(150, 'x')}, {"n", m}}));
    }
    store.write(std::move(writes));
  }

  Session session(hub);
  session.outbox->holdSends();
  for (int r = 0; r < kRooms; ++r) session.send(listenQuery(r + 1, room(r)));
  const auto first = session.receive(hub);
  // Each snapshot is far beyond the lag limit; they go out while 20,000 bytes or fewer wait.
  ASSERT_GE(first.size(), 2u) << "first snapshots were held by the lag limit";
  ASSERT_LT(first.size(), static_cast<std::size_t>(kRooms)) << "first snapshots passed their own limit";
  std::size_t queued = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_TRUE(first[i].at("full").get<bool>());
    const auto size = first[i].dump().size();
    EXPECT_GT(size, options.lagBytes);
    if (i + 1 < first.size()) queued += size;
  }
  EXPECT_LE(queued, options.snapshotBytes) << "the last one sent found the queue within the limit";

  // A change to a room already shown is sent at once: no changes wait.
  const auto shownId = first[0].at("id").get<std::int64_t>();
  store.write({setDoc(room(static_cast<int>(shownId - 1)).collection.str() + "/m200", {{"n", 200}})});
  auto next = session.receive(hub);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_FALSE(next[0].at("full").get<bool>());
  EXPECT_EQ(next[0].at("id").get<std::int64_t>(), shownId);

  // The socket writes everything; the held subscriptions get their full snapshots, as many at
  // a time as the limit allows, and each drain brings more.
  std::size_t shown = first.size();
  for (int drain = 0; drain < kRooms && shown < static_cast<std::size_t>(kRooms); ++drain) {
    session.outbox->setQueued(0);
    session.handler->drained();
    const auto more = session.receive(hub);
    ASSERT_FALSE(more.empty()) << "a drain brought none of the held snapshots";
    for (const auto& message : more) EXPECT_TRUE(message.at("full").get<bool>());
    shown += more.size();
  }
  EXPECT_EQ(shown, static_cast<std::size_t>(kRooms));
  for (int r = 0; r < kRooms; ++r) {
    const auto& view = session.client.views[r + 1];
    EXPECT_EQ(view.documents, encodeAll(store.query(room(r)))) << "room " << r;
  }
}

// Subscriptions to one query share a result only where they are shown the same texts: each
// account sees its own record whole and the others' without their private key.
TEST(LiveHubShowing, EachCallerGetsItsOwnFormsFromAResultOfItsOwn) {
  MemoryStore store;
  const auto open = [](const Caller&, const Path&) {};
  ListenAccess access{open, [](const Caller&, const Query&) {},
                      [](const Caller& caller, const Path& path) { return path.id() != caller.uid; },
                      [](const Caller&, const Query&) { return true; },
                      [](Document document) {
                        document.fields.erase("token");
                        return document;
                      }};
  LiveHub hub(store, access);
  const auto bob = callerOf("u2", "bob@acme.com");
  Session ownFirst(hub, alice()), ownSecond(hub, alice()), other(hub, bob);
  const auto users = Query::of(Path::parse("acme.com/users/uids"));
  store.write({setDoc("acme.com/users/uids/u1", {{"name", "alice"}, {"token", "a1"}}),
               setDoc("acme.com/users/uids/u2", {{"name", "bob"}, {"token", "b1"}})});
  for (auto* session : {&ownFirst, &ownSecond, &other}) session->send(listenQuery(1, users));
  for (auto* session : {&ownFirst, &ownSecond, &other}) session->receive(hub);

  const auto tokens = [](const Session& session) {
    std::vector<std::string> out;
    for (const auto& doc : session.client.views.at(1).documents) {
      const auto& fields = doc.at("fields");
      out.push_back(fields.contains("token") ? fields.at("token").dump() : "-");
    }
    return out;
  };
  const auto expectForms = [&](const std::vector<std::string>& alices, const std::vector<std::string>& bobs) {
    EXPECT_EQ(tokens(ownFirst), alices);
    EXPECT_EQ(tokens(ownSecond), alices);
    EXPECT_EQ(tokens(other), bobs);
  };
  expectForms({"\"a1\"", "-"}, {"-", "\"b1\""});
  const auto shared = hub.stats();
  EXPECT_EQ(shared.results, 2u) << "alice's two listens share one result, bob's is his own";
  EXPECT_EQ(shared.members, 3u);

  // The same change, in each caller's form.
  store.write({mergeDoc("acme.com/users/uids/u1", {{"token", "a2"}}), mergeDoc("acme.com/users/uids/u2", {{"token", "b2"}})});
  for (auto* session : {&ownFirst, &ownSecond, &other}) session->receive(hub);
  expectForms({"\"a2\"", "-"}, {"-", "\"b2\""});
}

#ifdef KOVREL_LIVE_TEST_RULES
// The server's own rules decide who may listen to what.
TEST(LiveHubRules, ListensAreCheckedAgainstTheServerRules) {
  MemoryStore store;
  Rules rules;
  LiveHub hub(store, rules);
  Session session(hub);
  session.send(listenDocument(1, "other.com/users/uids/u9"));
  session.send(listenDocument(2, "acme.com/users/uids/u1"));
  auto messages = session.receive(hub);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("type"), "error");
  EXPECT_EQ(messages[0].at("code"), "permission-denied");
  EXPECT_EQ(messages[1].at("type"), "snapshot");
}
#endif

}  // namespace
}  // namespace kovrel::server::live
