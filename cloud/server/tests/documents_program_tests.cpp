// The document routes through the real kovrel-cloud program: values and their kinds on the wire,
// the write kinds, query semantics, concurrent array unions, who may touch what, bad input, and
// that acknowledged commits survive a crash.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"
#include "support/wire_writes.h"

namespace {

using kovrel::server::testing::HttpClient;
using kovrel::server::testing::numbered;
using kovrel::server::testing::setWrite;
using kovrel::server::testing::Reply;
using kovrel::server::testing::SignedIn;
using kovrel::server::testing::addColleague;
using kovrel::server::testing::registerCompany;
using kovrel::server::testing::signUp;
using kovrel::server::testing::TestServer;
using kovrel::server::testing::WsClient;
using nlohmann::json;

// Exercises the document routes from outside, over HTTP and the live WebSocket, against a server
// process started for the test. The fixture registers a company for the domain a.com, and its
// first member's token signs most requests. Tests write through `commit`, then read back through
// `documentAt` or a query, so they judge what was stored and not merely what the commit answered.
// Refusals are checked twice in the same way: by status and code, and by the absence of any
// change. The crash test also kills and restarts the process to compare what was acknowledged with
// what is on disk.
constexpr const char* kGet = "/v1/documents:get";
constexpr const char* kQuery = "/v1/documents:query";
constexpr const char* kCommit = "/v1/documents:commit";

// The writes go in one request and stand or fall together, which the tests on preconditions and on
// refused paths check.
Reply commit(HttpClient& client, const std::string& token, const json& writes) {
  return client.post(kCommit, {{"writes", writes}}, token);
}

// The stored document at `path` (null when missing); fails the test when the get is refused.
json documentAt(HttpClient& client, const std::string& token, const std::string& path) {
  auto reply = client.post(kGet, {{"path", path}}, token);
  // This is an EXPECT because gtest's ASSERT macros work only in functions that return void. After
  // a refusal the null returned looks like a missing document, but the test has already been
  // marked as failed.
  EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
  if (reply.status != 200) return nullptr;
  return reply.json()["document"];
}

std::vector<std::string> idsOf(const json& documents) {
  std::vector<std::string> ids;
  for (const auto& doc : documents) {
    const std::string path = doc["path"];
    // Keeps what follows the last slash, so "a.com/app/people/d01" becomes "d01". The order of the
    // answer is kept, which lets callers check sorting as well as membership.
    ids.push_back(path.substr(path.rfind('/') + 1));
  }
  return ids;
}

class DocumentsProgramTest : public ::testing::Test {
 protected:
  // Registration needs the running server and the client, so it happens here, after the members
  // below have been built.
  void SetUp() override { ann = registerCompany(server, client, "ann@a.com"); }

  // Must stay above `client`, whose initializer asks the started server for its port.
  TestServer server;
  HttpClient client{server.port()};
  SignedIn ann;
};

// Every kind comes back as it went in. The answers are compared as text, because parsed JSON
// would call 1 and 1.0 equal.
TEST_F(DocumentsProgramTest, ValuesKeepTheirKindsThroughCommitAndGet) {
  struct Case {
    const char* sent;
    const char* returned;  // nullptr: as sent
  };
  // The list covers the edges of each kind: both ends of the 64-bit integers, negative zero, the
  // non-finite doubles that JSON cannot write as numbers, and the first and last timestamp.
  // Timestamps come back with six fraction digits; surplus digits are cut, not rounded, so
  // .123456789 returns as .123456. Whole numbers in a geo point return as doubles. A map with a
  // key that starts with "$" is wrapped in "$map", to tell it from a tagged value.
  const std::vector<Case> cases = {
      {"42", nullptr},
      {"0", nullptr},
      {"-1", nullptr},
      {"-9223372036854775808", nullptr},
      {"9223372036854775807", nullptr},
      {"1.0", nullptr},
      {"-0.0", nullptr},
      {"1e300", "1e+300"},
      {"0.1", nullptr},
      {"-2.5e-300", nullptr},
      {R"({"$double":"NaN"})", nullptr},
      {R"({"$double":"Infinity"})", nullptr},
      {R"({"$double":"-Infinity"})", nullptr},
      {R"("")", nullptr},
      {R"("plain text")", nullptr},
      {R"("Grüße, 世界 🚀 \"quoted\" \\ \n")", nullptr},
      {R"("\u00e9")", R"("é")"},
      {"true", nullptr},
      {"false", nullptr},
      {"null", nullptr},
      {R"({"$timestamp":"2026-12-20T18:53:36.123456Z"})", nullptr},
      {R"({"$timestamp":"2026-12-20T18:53:36Z"})", R"({"$timestamp":"2026-12-20T18:53:36.000000Z"})"},
      {R"({"$timestamp":"2026-12-20T18:53:36.123456789Z"})", R"({"$timestamp":"2026-12-20T18:53:36.123456Z"})"},
      {R"({"$timestamp":"0001-01-01T00:00:00.000000Z"})", nullptr},
      {R"({"$timestamp":"9999-12-31T23:59:59.999999Z"})", nullptr},
      {R"({"$geo":[48.8566,2.3522]})", nullptr},
      {R"({"$geo":[-90,180]})", R"({"$geo":[-90.0,180.0]})"},
      {"[]", nullptr},
      {"{}", nullptr},
      {R"([1,1.0,"1",[null,[true]],{"k":{"$double":"NaN"}}])", nullptr},
      {R"({"a":{"b":{"c":[1,{"d":2.0}]}},"e":{"$timestamp":"2020-01-01T00:00:00.000001Z"}})", nullptr},
      {R"({"$map":{"$k":1,"plain":{"$map":{"$nested":[]}}}})", nullptr},
      {R"([{"$map":{"$inList":true}}])", nullptr},
  };

  const std::string path = "a.com/app/values/v1";
  std::string fields = "{";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i) fields += ",";
    fields.append("\"f").append(std::to_string(i)).append("\":").append(cases[i].sent);
  }
  fields += "}";
  auto written = client.postText(
      kCommit, R"({"writes":[{"kind":"set","path":")" + path + R"(","fields":)" + fields + "}]}", "application/json",
      ann.idToken);
  ASSERT_EQ(written.status, 200) << written.body;

  // The same encoding reaches a live subscriber.
  WsClient ws(server.port());
  ASSERT_EQ(ws.connect("/v1/listen", ann.idToken), 101);
  // The subscription starts after the commit, so the first message already carries the document.
  ws.send({{"type", "listen"}, {"id", 1}, {"document", path}});
  const auto snapshot = ws.receive();
  ASSERT_EQ(snapshot["documents"].size(), 1u) << snapshot.dump();

  const auto stored = documentAt(client, ann.idToken, path);
  ASSERT_TRUE(stored.is_object());
  const auto query = client.post(kQuery, {{"query", {{"collection", "a.com/app/values"}}}}, ann.idToken);
  ASSERT_EQ(query.status, 200) << query.body;
  ASSERT_EQ(query.json()["documents"].size(), 1u);
  // Comparing as JSON shows that get and query agree on the values, but it would pass for 1
  // against 1.0. The text comparison below settles the kinds for the get and the live snapshot.
  EXPECT_EQ(query.json()["documents"][0], stored);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string key = numbered("f", i);
    // The expected text is parsed and printed again, so it goes through the same printing as the
    // answers. Spacing and key order then cannot cause a difference, while 1 and 1.0 still print
    // differently.
    const std::string expected = json::parse(cases[i].returned ? cases[i].returned : cases[i].sent).dump();
    SCOPED_TRACE(cases[i].sent);
    EXPECT_EQ(stored["fields"][key].dump(), expected);
    EXPECT_EQ(snapshot["documents"][0]["fields"][key].dump(), expected);
  }
  // The loop looks up known keys only; the count shows that no further field was stored.
  EXPECT_EQ(stored["fields"].size(), cases.size());

  // Fields whose own keys start with "$" travel wrapped as a whole.
  const std::string tagged = "a.com/app/values/v2";
  auto taggedWrite = client.postText(kCommit,
                                     R"({"writes":[{"kind":"set","path":")" + tagged +
                                         R"(","fields":{"$map":{"$top":1,"x":"y"}}}]})",
                                     "application/json", ann.idToken);
  ASSERT_EQ(taggedWrite.status, 200) << taggedWrite.body;
  // The wrapper is part of the wire form, so the get returns it again around the whole field map.
  EXPECT_EQ(documentAt(client, ann.idToken, tagged)["fields"].dump(), R"({"$map":{"$top":1,"x":"y"}})");
}

// One document through every write kind; after each step the stored document is checked.
TEST_F(DocumentsProgramTest, WriteKindsInSequence) {
  const std::string path = "a.com/app/notes/n1";
  // `write` may name another path than the one under test. `fields` describes the document at
  // `path` in either case, so a step aimed elsewhere must leave it as it was.
  struct Step {
    const char* what;
    json write;
    int status;
    const char* code;      // for a refusal
    json fields;           // the document's fields afterwards; null: missing
  };
  // Each step starts from what the one before left, so steps cannot be reordered or dropped on
  // their own. Merge descends into maps: {"y":{"q":2}} on {"y":{"p":1}} gives both p and q. Update
  // replaces what its dotted path names: "m.y" set to {"r":9} loses p and q, while x and z beside
  // it stay, and "m.w.deep" creates the map w on the way. Merge and set create a missing document,
  // update refuses with 404, and delete succeeds even when there is nothing to delete.
  const std::vector<Step> steps = {
      {"set creates", setWrite(path, {{"a", 1}, {"m", {{"x", 1}, {"y", {{"p", 1}}}}}, {"l", {1, 2}}}), 200, "",
       {{"a", 1}, {"m", {{"x", 1}, {"y", {{"p", 1}}}}}, {"l", {1, 2}}}},
      {"merge merges nested maps and keeps the rest",
       {{"kind", "merge"}, {"path", path}, {"fields", {{"m", {{"y", {{"q", 2}}}, {"z", 3}}}, {"b", true}}}}, 200, "",
       {{"a", 1}, {"b", true}, {"m", {{"x", 1}, {"y", {{"p", 1}, {"q", 2}}}, {"z", 3}}}, {"l", {1, 2}}}},
      {"merge replaces lists and non-map values",
       {{"kind", "merge"}, {"path", path}, {"fields", {{"l", {3}}, {"a", {{"now", "map"}}}}}}, 200, "",
       {{"a", {{"now", "map"}}}, {"b", true}, {"m", {{"x", 1}, {"y", {{"p", 1}, {"q", 2}}}, {"z", 3}}}, {"l", {3}}}},
      {"update replaces what a dotted path names",
       {{"kind", "update"}, {"path", path}, {"fields", {{"m.y", {{"r", 9}}}, {"m.w.deep", "new"}, {"b", false}}}}, 200,
       "",
       {{"a", {{"now", "map"}}},
        {"b", false},
        {"m", {{"x", 1}, {"y", {{"r", 9}}}, {"z", 3}, {"w", {{"deep", "new"}}}}},
        {"l", {3}}}},
      {"set replaces the whole document", setWrite(path, {{"only", "this"}}), 200, "", {{"only", "this"}}},
      {"update of a missing document",
       {{"kind", "update"}, {"path", "a.com/app/notes/missing"}, {"fields", {{"x", 1}}}}, 404, "not-found",
       {{"only", "this"}}},
      {"delete", {{"kind", "delete"}, {"path", path}}, 200, "", nullptr},
      {"delete of a missing document", {{"kind", "delete"}, {"path", path}}, 200, "", nullptr},
      {"update after delete", {{"kind", "update"}, {"path", path}, {"fields", {{"x", 1}}}}, 404, "not-found", nullptr},
      {"merge creates", {{"kind", "merge"}, {"path", path}, {"fields", {{"m", {{"k", 1}}}}}}, 200, "",
       {{"m", {{"k", 1}}}}},
  };

  json previous = nullptr;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto reply = commit(client, ann.idToken, json::array({step.write}));
    ASSERT_EQ(reply.status, step.status) << reply.body;
    const auto doc = documentAt(client, ann.idToken, path);
    if (step.status == 200) {
      const auto answer = reply.json();
      ASSERT_EQ(answer["results"].size(), 1u);
      EXPECT_EQ(answer["results"][0]["path"], step.write["path"]);
      if (step.write["path"] == path) {
        // After a delete there is no document, and the result's version is null to match.
        EXPECT_EQ(answer["results"][0]["version"], doc.is_null() ? json(nullptr) : doc["version"]);
      }
      if (!doc.is_null()) {
        // A document takes over the version and the time of the commit that wrote it, so the
        // commit's answer is enough to know both.
        EXPECT_EQ(doc["version"], answer["version"]);
        EXPECT_EQ(doc["updateTime"], answer["commitTime"]);
        // An existing document keeps the time it was created.
        if (!previous.is_null()) {
          EXPECT_EQ(doc["createTime"], previous["createTime"]);
        }
      }
    } else {
      EXPECT_EQ(reply.errorCode(), step.code);
      EXPECT_EQ(doc, previous);  // nothing written
    }
    if (step.fields.is_null()) {
      EXPECT_TRUE(doc.is_null()) << doc.dump();
    } else {
      // Stops here if the document is missing, since the next line reads a field from it.
      ASSERT_TRUE(doc.is_object()) << doc.dump();
      EXPECT_EQ(doc["fields"], step.fields);
    }
    // Also resets to null after a delete, so the merge that creates the document again is not held
    // to the old creation time.
    previous = doc;
  }
  // The update refused above must not have created its target.
  EXPECT_TRUE(documentAt(client, ann.idToken, "a.com/app/notes/missing").is_null());

  // An add: a generated id set with {"exists": false}. A second add of the same id is refused
  // and leaves the first.
  const std::string added = "a.com/app/notes/Ab3dEf6hIj9kLm2oPq5s";
  json add = setWrite(added, {{"n", 1}});
  // This write is used three times: it succeeds once, is refused with other fields, and later
  // serves as the failing half of a two-write commit.
  add["precondition"] = {{"exists", false}};
  ASSERT_EQ(commit(client, ann.idToken, json::array({add})).status, 200);
  add["fields"] = {{"n", 2}};
  auto again = commit(client, ann.idToken, json::array({add}));
  EXPECT_EQ(again.status, 412) << again.body;
  EXPECT_EQ(again.errorCode(), "failed-precondition");
  const auto first = documentAt(client, ann.idToken, added);
  EXPECT_EQ(first["fields"], (json{{"n", 1}}));

  // A transaction's {"version": n}: the current version wins, a stale one is refused.
  json guarded = {{"kind", "update"},
                  {"path", added},
                  {"fields", {{"n", 3}}},
                  {"precondition", {{"version", first["version"]}}}};
  // The update succeeds and moves the document to a new version. `guarded` still names the version
  // read before it, so sending it again below is the stale case.
  ASSERT_EQ(commit(client, ann.idToken, json::array({guarded})).status, 200);
  guarded["fields"] = {{"n", 4}};
  auto stale = commit(client, ann.idToken, json::array({guarded}));
  EXPECT_EQ(stale.status, 412) << stale.body;
  EXPECT_EQ(stale.errorCode(), "failed-precondition");
  json missingGuard = setWrite("a.com/app/notes/new", {{"n", 1}});
  // Version 0 stands for a document that does not exist, so this guard holds for a path never
  // written.
  missingGuard["precondition"] = {{"version", 0}};
  EXPECT_EQ(commit(client, ann.idToken, json::array({missingGuard})).status, 200);
  // The value is 3: the first guarded update was applied and the stale one with 4 was not.
  EXPECT_EQ(documentAt(client, ann.idToken, added)["fields"], (json{{"n", 3}}));

  // A commit whose second write fails its precondition writes neither.
  auto mixed = commit(client, ann.idToken, json::array({setWrite("a.com/app/notes/n9", {{"x", 1}}), add}));
  // `add` demands that its document be absent, but it was created above. The write before it would
  // have succeeded alone, so finding nothing at its path shows the commit was undone or never
  // begun.
  EXPECT_EQ(mixed.status, 412) << mixed.body;
  EXPECT_TRUE(documentAt(client, ann.idToken, "a.com/app/notes/n9").is_null());
}

TEST_F(DocumentsProgramTest, QuerySemantics) {
  const std::string people = "a.com/app/people";
  // `score` holds one value of each kind (and d06 none), `age` mixes integers, a double and a text.
  const std::vector<std::pair<std::string, json>> fixture = {
      {"d01", {{"name", "ann"}, {"team", "red"}, {"age", 30}, {"score", 1}}},
      {"d02", {{"name", "anna"}, {"team", "blue"}, {"age", 25}, {"score", 2.5}}},
      {"d03", {{"name", "bob"}, {"team", "red"}, {"age", 30}, {"score", "high"}}},
      {"d04", {{"name", "annette"}, {"team", "red"}, {"age", 41}, {"score", nullptr}}},
      {"d05", {{"name", "carl"}, {"team", "blue"}, {"age", 19}, {"score", true}}},
      {"d06", {{"name", "andy"}, {"team", "green"}, {"age", 30}}},
      {"d07", {{"name", 42}, {"team", "red"}, {"age", 30.0}, {"score", {{"$timestamp", "2026-01-01T00:00:00Z"}}}}},
      {"d08", {{"name", "Ann"}, {"team", "blue"}, {"age", "old"}, {"score", {{"$geo", {1.0, 2.0}}}}}},
      {"d09", {{"name", "ann\xef\xa3\xbf"}, {"team", "green"}, {"age", 29.5}, {"score", {1}}}},
      {"d10", {{"name", "anz"}, {"team", "red"}, {"score", {{"a", 1}}}}},
  };
  json writes = json::array();
  for (const auto& [id, fields] : fixture) writes.push_back(setWrite(people + "/" + id, fields));
  // Another collection and a sub-collection of a member, which a query of `people` must not see.
  writes.push_back(setWrite("a.com/app/others/d01", {{"team", "red"}}));
  writes.push_back(setWrite(people + "/d01/notes/x", {{"team", "red"}}));
  // The ten members and the two decoys go in with a single commit.
  ASSERT_EQ(commit(client, ann.idToken, writes).status, 200);

  const auto filter = [](const char* field, const char* op, json value) {
    return json{{"field", field}, {"op", op}, {"value", std::move(value)}};
  };
  // `ids` is the exact expected answer, in order. Cases without an order still have a defined one,
  // by document id.
  struct Case {
    const char* what;
    json query;  // without "collection"
    std::vector<std::string> ids;
  };
  // Ranges compare within one kind, so "age >= 30" skips the text "old" and the missing age, but
  // takes 30.0. Sorting does cross kinds: null, booleans, numbers, timestamps, texts, geo points,
  // lists, maps. A document without the sort field is left out, as d06 is for `score`. Ties go by
  // ascending id even when the order is descending: the three reds aged 30 come as d01, d03, d07.
  // Texts compare by bytes, so "Ann" sorts before "andy", and the name ending in the byte 0xEF
  // sorts after "annette" but before "anz".
  const std::vector<Case> cases = {
      {"all, by id", json::object(), {"d01", "d02", "d03", "d04", "d05", "d06", "d07", "d08", "d09", "d10"}},
      {"equality", {{"filters", {filter("team", "==", "red")}}}, {"d01", "d03", "d04", "d07", "d10"}},
      {"equality on two fields (30 equals 30.0)",
       {{"filters", {filter("team", "==", "red"), filter("age", "==", 30)}}},
       {"d01", "d03", "d07"}},
      {"equality on a missing value", {{"filters", {filter("team", "==", "purple")}}}, {}},
      {"equality with null", {{"filters", {filter("score", "==", nullptr)}}}, {"d04"}},
      {">= matches numbers only", {{"filters", {filter("age", ">=", 30)}}}, {"d01", "d03", "d04", "d06", "d07"}},
      {"<= matches numbers only", {{"filters", {filter("age", "<=", 29.5)}}}, {"d02", "d05", "d09"}},
      {"range on both sides", {{"filters", {filter("age", ">=", 25), filter("age", "<=", 30)}}},
       {"d01", "d02", "d03", "d06", "d07", "d09"}},
      {"text prefix idiom", {{"filters", {filter("name", ">=", "ann"), filter("name", "<=", "ann\xef\xa3\xbf")}}},
       {"d01", "d02", "d04", "d09"}},
      {"ascending across kinds",
       {{"orderBy", {{"field", "score"}}}},
       {"d04", "d05", "d01", "d02", "d07", "d03", "d08", "d09", "d10"}},
      {"descending across kinds",
       {{"orderBy", {{"field", "score"}, {"descending", true}}}},
       {"d10", "d09", "d08", "d03", "d07", "d02", "d01", "d05", "d04"}},
      {"ascending with limit", {{"orderBy", {{"field", "score"}}}, {"limit", 3}}, {"d04", "d05", "d01"}},
      {"descending with limit",
       {{"orderBy", {{"field", "score"}, {"descending", true}}}, {"limit", 2}},
       {"d10", "d09"}},
      {"limit without order takes the first ids", {{"limit", 2}}, {"d01", "d02"}},
      {"equal order values fall back to the id",
       {{"filters", {filter("team", "==", "red")}}, {"orderBy", {{"field", "age"}, {"descending", true}}}},
       {"d04", "d01", "d03", "d07"}},
      {"range with order on its field and a limit",
       {{"filters", {filter("age", ">=", 25)}}, {"orderBy", {{"field", "age"}}}, {"limit", 3}},
       {"d02", "d09", "d01"}},
      {"texts order by their bytes",
       {{"filters", {filter("name", ">=", "")}}, {"orderBy", {{"field", "name"}}}},
       {"d08", "d06", "d01", "d02", "d04", "d09", "d10", "d03", "d05"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json query = c.query;
    // The collection is added to a copy here, so the table can leave it out.
    query["collection"] = people;
    auto reply = client.post(kQuery, {{"query", query}}, ann.idToken);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Vectors are compared element by element, so a right set in the wrong order fails.
    EXPECT_EQ(idsOf(reply.json()["documents"]), c.ids);
  }

  // A query's documents are the stored documents.
  auto one = client.post(kQuery, {{"query", {{"collection", people}, {"limit", 1}}}}, ann.idToken);
  // Without an order the limit takes the lowest id, which is why the document must be d01.
  EXPECT_EQ(one.json()["documents"][0], documentAt(client, ann.idToken, people + "/d01"));

  // Collection-group queries are closed by the rules, even for the caller's own domain.
  auto group = client.post(kQuery, {{"query", {{"collectionGroup", "people"}}}}, ann.idToken);
  // The refusal is 403 and not 400: the request is well formed, and the caller is simply not
  // allowed to make it.
  EXPECT_EQ(group.status, 403) << group.body;
  EXPECT_EQ(group.errorCode(), "permission-denied");
}

// Two writers append to one list at once, each also repeating values already there; every value
// ends up in the list once and each writer's values in the order it wrote them.
TEST_F(DocumentsProgramTest, ArrayUnionUnderTwoConcurrentWriters) {
  constexpr int kValues = 200;
  const std::string path = "a.com/app/lists/shared";
  // The second thread gets its own client and its own account of the same company, so the two
  // writers share nothing but the document.
  HttpClient secondClient(server.port());
  const auto ben = addColleague(secondClient, ann, "ben@a.com");

  std::atomic<int> acked[2] = {0, 0};  // how many of each writer's values are in the list for sure
  std::atomic<bool> failed{false};
  std::string failure;
  std::mutex failureMutex;
  // Values look like "a17" or "b3": the letter names the writer and the number its step. The
  // checks after the run take them apart again.
  const auto valueOf = [](int writer, int i) {
    std::string value(1, writer == 0 ? 'a' : 'b');
    value.append(std::to_string(i));
    return value;
  };

  const auto write = [&](int writer, HttpClient& http, const std::string& token) {
    for (int i = 0; i < kValues && !failed; ++i) {
      // The new value goes first, then a repeat of the other writer's, picked below its
      // acknowledged count: with 10 acknowledged and i = 3, 21 % 10 gives number 1. Picking one
      // not yet acknowledged could put it in the list before its own writer did and spoil the
      // order check.
      json values = json::array({valueOf(writer, i)});
      // Repeat one of the other writer's acknowledged values, and now and then one of our own.
      if (int other = acked[1 - writer].load(); other > 0) values.push_back(valueOf(1 - writer, (i * 7) % other));
      // Every fifth step repeats an own earlier value: i = 4 repeats number 2. Since i / 2 is
      // smaller than i here, that value was already acknowledged.
      if (i % 5 == 4) values.push_back(valueOf(writer, i / 2));
      // Each writer also sets a field of its own, last0 or last1. Both must survive, so a merge
      // that wrote back an outdated copy of the document would show.
      const json fields = {{"items", {{"$arrayUnion", values}}}, {numbered("last", writer), i}};
      // A merge creates the document if it is missing, so neither writer has to come first.
      auto reply = commit(http, token, json::array({{{"kind", "merge"}, {"path", path}, {"fields", fields}}}));
      if (reply.status != 200) {
        // Both writers can fail at the same time, and the text is an ordinary string, so the lock
        // guards it. The main thread reads it only after both joins.
        std::lock_guard lock(failureMutex);
        failure = std::to_string(reply.status) + " " + reply.body;
        failed = true;
        return;
      }
      // Raised only after the 200, because the other thread takes this count as a promise that the
      // values below it are stored.
      acked[writer] = i + 1;
    }
  };
  const auto first = [&] { write(0, client, ann.idToken); };
  const auto second = [&] { write(1, secondClient, ben.idToken); };
  std::thread a(first);
  std::thread b(second);
  a.join();
  b.join();
  ASSERT_FALSE(failed) << failure;

  const auto doc = documentAt(client, ann.idToken, path);
  ASSERT_TRUE(doc.is_object());
  const auto& items = doc["fields"]["items"];
  ASSERT_TRUE(items.is_array());
  // 200 values from each writer make 400; the repeats must not add to that.
  EXPECT_EQ(items.size(), 2u * kValues);
  std::set<std::string> seen;
  std::vector<int> order[2];
  for (const auto& item : items) {
    const std::string value = item;
    EXPECT_TRUE(seen.insert(value).second) << "twice: " << value;
    // "a17" puts 17 into the first list and "b3" puts 3 into the second, each in the order of the
    // stored array.
    order[value[0] == 'a' ? 0 : 1].push_back(std::stoi(value.substr(1)));
  }
  for (int writer = 0; writer < 2; ++writer) {
    ASSERT_EQ(order[writer].size(), static_cast<std::size_t>(kValues)) << "writer " << writer;
    // Number i must stand at position i among its writer's values. How the two writers interleave
    // is left open, as it depends on timing.
    for (int i = 0; i < kValues; ++i) EXPECT_EQ(order[writer][i], i) << "writer " << writer;
  }
  // The last step has index 199, so an older merge must not have overwritten it.
  EXPECT_EQ(doc["fields"]["last0"], kValues - 1);
  EXPECT_EQ(doc["fields"]["last1"], kValues - 1);
}

// A caller reaches only its own company's records: the top-level collection named after its
// e-mail domain, lower-cased, compared exactly.
TEST_F(DocumentsProgramTest, AuthorizationRefusals) {
  // Joins the same company with an address in mixed case, to show that the domain is lower-cased
  // before it is compared.
  const auto mixed = addColleague(client, ann, "Mia@A.Com");  // domain "a.com"
  const auto bob = signUp(client, "bob@b.com");

  // Near misses of "a.com": other letter case, one letter short, the name as the start of a longer
  // domain, and the name further down the path. Comparing by prefix, by search or without regard
  // to case would let some of them through.
  const std::vector<std::string> foreign = {
      "b.com/users/uids/u1", "public/x", "A.com/app/notes/x", "A.COM/app/notes/x", "a.co/app/notes/x",
      "a.com.b.com/app/notes/x",
      "b.com/x/a.com/y",
  };
  for (const SignedIn* caller : std::vector<const SignedIn*>{&ann, &mixed}) {
    for (const auto& path : foreign) {
      SCOPED_TRACE(caller->email + " at " + path);
      // Drops the last segment to get the collection, so "b.com/x/a.com/y" is queried as
      // "b.com/x/a.com".
      const std::string collection = path.substr(0, path.rfind('/'));
      auto get = client.post(kGet, {{"path", path}}, caller->idToken);
      // A missing document in the caller's own domain is answered 200 with null. The 403 here
      // shows that the refusal does not depend on whether the document exists.
      EXPECT_EQ(get.status, 403) << get.body;
      EXPECT_EQ(get.errorCode(), "permission-denied");
      auto set = commit(client, caller->idToken, json::array({setWrite(path, {{"x", 1}})}));
      // Set and delete are both tried because they are separate write kinds; a delete of a missing
      // document would otherwise succeed quietly.
      EXPECT_EQ(set.status, 403) << set.body;
      auto del = commit(client, caller->idToken, json::array({{{"kind", "delete"}, {"path", path}}}));
      EXPECT_EQ(del.status, 403) << del.body;
      auto query = client.post(kQuery, {{"query", {{"collection", collection}}}}, caller->idToken);
      EXPECT_EQ(query.status, 403) << query.body;
      EXPECT_EQ(query.errorCode(), "permission-denied");
    }
    // The own domain works, whatever the case of the address.
    const std::string own = "a.com/app/notes/" + caller->uid;
    // The document is named after the caller's uid, so the two callers do not overwrite each
    // other. The one written for the first member is read again further down, in the checks on
    // foreign and invalid tokens.
    const auto written = commit(client, caller->idToken, json::array({setWrite(own, {{"by", caller->email}})}));
    ASSERT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(documentAt(client, caller->idToken, own)["fields"]["by"], caller->email);
  }

  // Live subscriptions are refused with an error message that names the subscription.
  WsClient ws(server.port());
  ASSERT_EQ(ws.connect("/v1/listen", mixed.idToken), 101);
  // Each subscription gets a new id, and the error must carry it, so the client can tell which one
  // was refused. All the requests share one socket, which therefore has to stay open after a
  // refusal.
  int id = 0;
  for (const auto& path : foreign) {
    SCOPED_TRACE(path);
    ws.send({{"type", "listen"}, {"id", ++id}, {"document", path}});
    auto answer = ws.receive();
    EXPECT_EQ(answer["type"], "error") << answer.dump();
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["code"], "permission-denied");
    // Subscribing to a query is checked apart from subscribing to a document, since the path
    // reaches the server in another form.
    ws.send({{"type", "listen"}, {"id", ++id}, {"query", {{"collection", path.substr(0, path.rfind('/'))}}}});
    answer = ws.receive();
    EXPECT_EQ(answer["type"], "error") << answer.dump();
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["code"], "permission-denied");
  }
  ws.send({{"type", "listen"}, {"id", ++id}, {"query", {{"collectionGroup", "notes"}}}});
  EXPECT_EQ(ws.receive()["code"], "permission-denied");

  // No partial writes: an allowed write next to a refused one is not applied, in either order.
  const std::string allowed = "a.com/app/notes/partial";
  for (const auto& writes : {json::array({setWrite(allowed, {{"x", 1}}), setWrite("b.com/app/notes/p", {{"x", 1}})}),
                             json::array({setWrite("b.com/app/notes/p", {{"x", 1}}), setWrite(allowed, {{"x", 1}})})}) {
    // With the allowed write first, a server that applied writes one by one while checking them
    // would leave it stored. The reverse order catches one that skips the refused write and goes
    // on.
    auto reply = commit(client, ann.idToken, writes);
    EXPECT_EQ(reply.status, 403) << reply.body;
    EXPECT_TRUE(documentAt(client, ann.idToken, allowed).is_null());
  }
  // Nothing reached b.com either.
  auto bobs = client.post(kQuery, {{"query", {{"collection", "b.com/app/notes"}}}}, bob.idToken);
  // Read with the token of b.com's own member, because the first company's token is refused there
  // and could not tell an empty collection from a hidden one.
  ASSERT_EQ(bobs.status, 200) << bobs.body;
  EXPECT_TRUE(bobs.json()["documents"].empty());
  EXPECT_TRUE(documentAt(client, bob.idToken, "b.com/users/uids/u1").is_null());
  // And b.com's own member is refused a.com.
  EXPECT_EQ(client.post(kGet, {{"path", "a.com/app/notes/" + ann.uid}}, bob.idToken).status, 403);

  // Without a valid session: 401 on every route.
  for (const std::string& token : {std::string(), std::string("forged"), ann.idToken + "x", ann.refreshToken}) {
    SCOPED_TRACE("token '" + token + "'");
    // The bodies are ones the first member may send, so only the token can be the reason for a
    // refusal. The tokens are an empty one, plain text, a real id token with one character added,
    // and a refresh token, which must not pass in place of an id token. The answer is 401 and not
    // 403, as no caller is known.
    for (const auto& [route, body] : std::vector<std::pair<const char*, json>>{
             {kGet, {{"path", "a.com/app/notes/" + ann.uid}}},
             {kQuery, {{"query", {{"collection", "a.com/app/notes"}}}}},
             {kCommit, {{"writes", json::array({setWrite("a.com/app/notes/anon", {{"x", 1}})})}}}}) {
      auto reply = client.post(route, body, token);
      EXPECT_EQ(reply.status, 401) << route << ": " << reply.body;
    }
  }
  // The commits tried above with those tokens must have left nothing behind.
  EXPECT_TRUE(documentAt(client, ann.idToken, "a.com/app/notes/anon").is_null());
}

TEST_F(DocumentsProgramTest, BadInputIsRefusedAndWritesNothing) {
  const std::string target = "a.com/app/notes/target";
  // Bodies are sent as raw text because some of the cases are not valid JSON or hold numbers that
  // a JSON value would not keep as written.
  const auto text = [&](const char* route, const std::string& body) {
    return client.postText(route, body, "application/json", ann.idToken);
  };
  const auto commitOf = [](const std::string& path, const std::string& fields) {
    return R"({"writes":[{"kind":"set","path":")" + path + R"(","fields":)" + fields + "}]}";
  };
  // 64 lists inside one another under "v", one more than is accepted.
  std::string deep = R"({"v":)" + std::string(64, '[') + std::string(64, ']') + "}";

  struct Case {
    const char* route;
    std::string body;
  };
  // The paths stay within a.com, so access rights cannot cause a refusal. Documents have an even
  // number of segments and collections an odd one: "a.com/app/notes" has three and cannot be read
  // as a document, while "a.com/app/notes/target" has four and cannot be queried.
  // 9223372036854775808 is one above the largest 64-bit integer and 1e400 is beyond a double; both
  // are refused, not rounded. Range filters must share one field, which must also be the field of
  // the order if there is one.
  const std::vector<Case> cases = {
      // Not JSON, or not the expected shape.
      {kGet, R"({"path": "a.com/app/notes/target")"},
      {kQuery, "{\"query\": {\"collection\": \"a.com/app/notes\"}"},
      {kGet, "[]"},
      {kGet, R"({"path": 5})"},
      {kGet, "{}"},
      {kCommit, R"({"writes": {}})"},
      {kCommit, "{}"},
      {kCommit, R"({"writes":[{"kind":"upsert","path":"a.com/app/notes/target","fields":{}}]})"},
      {kCommit, R"({"writes":[{"kind":"set","path":"a.com/app/notes/target","fields":[1]}]})"},
      {kCommit,
       R"({"writes":[{"kind":"set","path":"a.com/app/notes/target","fields":{},"precondition":{"exists":"no"}}]})"},
      // Paths.
      {kGet, R"({"path": "a.com/app//target"})"},
      {kGet, R"({"path": "a.com/app/notes/.."})"},
      {kGet, R"({"path": "a.com/../notes/target"})"},
      {kGet, R"({"path": "a.com/app/notes"})"},
      {kGet, R"({"path": ""})"},
      {kGet, R"({"path": "a.com/app/notes/target/"})"},
      {kCommit, commitOf("a.com/app/notes", "{}")},
      {kCommit, commitOf("a.com/app/notes/target/sub", "{}")},
      {kCommit, commitOf("a.com/app/notes/tar\\u0000get", "{}")},
      {kQuery, R"({"query": {"collection": "a.com/app/notes/target"}})"},
      {kQuery, R"({"query": {"collection": "a.com/app//notes"}})"},
      // Values.
      {kCommit, commitOf(target, R"({"v": {"$nope": 1}})")},
      {kCommit, commitOf(target, R"({"v": {"$double": "nan"}})")},
      {kCommit, commitOf(target, R"({"v": {"$double": 1.5}})")},
      {kCommit, commitOf(target, R"({"v": {"$timestamp": "2026-01-01T00:00:00"}})")},
      {kCommit, commitOf(target, R"({"v": {"$timestamp": "2026-02-30T00:00:00Z"}})")},
      {kCommit, commitOf(target, R"({"v": {"$geo": [1]}})")},
      {kCommit, commitOf(target, R"({"v": {"$geo": [91, 0]}})")},
      {kCommit, commitOf(target, R"({"v": {"$x": 1, "y": 2}})")},
      {kCommit, commitOf(target, R"({"$top": 1})")},
      {kCommit, commitOf(target, R"({"v": 9223372036854775808})")},
      {kCommit, commitOf(target, R"({"v": -9223372036854775809})")},
      {kCommit, commitOf(target, R"({"v": 1e400})")},
      {kCommit, commitOf(target, deep)},
      {kCommit, commitOf(target, R"({"v": [{"$arrayUnion": [1]}]})")},
      {kCommit, commitOf(target, R"({"v": {"$serverTime": false}})")},
      // Queries outside the supported forms.
      {kQuery, R"({"query": {"collection": "a.com/app/notes", "filters": [{"field": "a", "op": "!=", "value": 1}]}})"},
      {kQuery, R"({"query": {"collection": "a.com/app/notes", "filters": [{"field": "a", "op": ">=", "value": 1},
                                                                      {"field": "b", "op": "<=", "value": 1}]}})"},
      {kQuery, R"({"query": {"collection": "a.com/app/notes", "filters": [{"field": "a", "op": ">=", "value": 1}],
                             "orderBy": {"field": "b"}}})"},
      {kQuery, R"({"query": {"collection": "a.com/app/notes", "limit": 0}})"},
      {kQuery, R"({"query": {"collection": "a.com/app/notes", "limit": -1}})"},
      {kQuery, R"({"query": {"collection": "a.com/app/notes", "filters": [{"field": "a", "op": "==",
                                                                       "value": {"$serverTime": true}}]}})"},
  };
  for (const auto& c : cases) {
    // The trace shows at most 200 characters of the body, enough to find the case in the table.
    SCOPED_TRACE(std::string(c.route) + " " + c.body.substr(0, 200));
    auto reply = text(c.route, c.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(reply.errorCode(), "invalid-argument");
    auto message = reply.json()["error"]["message"];
    // The message is for people, so its wording is not fixed here, only that there is one.
    EXPECT_TRUE(message.is_string() && !message.get<std::string>().empty());
  }

  // One nesting level below the limit is fine, which shows the deep case failed for its depth.
  const std::string deepest = R"({"v":)" + std::string(63, '[') + std::string(63, ']') + "}";
  // Stored at a path of its own, because `target` has to stay missing until the end. The final
  // listing counts this document.
  auto fits = text(kCommit, commitOf("a.com/app/notes/deepest", deepest));
  EXPECT_EQ(fits.status, 200) << fits.body;

  // A commit body over the route's 4 MiB is refused as too large; one a little under it is stored.
  const auto bodyOf = [&](const std::string& path, std::size_t bytes) {
    // `bytes` is the length of the text field alone; the JSON around it comes on top.
    return json{{"writes", json::array({setWrite(path, {{"blob", std::string(bytes, 'x')}})})}}.dump();
  };
  // 4 MiB is 4194304 bytes, so a text of 4194305 exceeds the limit before anything else is
  // counted.
  auto oversized = text(kCommit, bodyOf(target, (4u << 20) + 1));
  EXPECT_EQ(oversized.status, 413) << oversized.body.substr(0, 200);
  EXPECT_EQ(oversized.errorCode(), "resource-exhausted");
  // 4096 bytes less leaves ample room for the short JSON around the text, so the whole body stays
  // under the limit.
  auto under = text(kCommit, bodyOf("a.com/app/notes/big", (4u << 20) - 4096));
  EXPECT_EQ(under.status, 200) << under.body.substr(0, 200);

  // After all that, only the two documents that were allowed exist.
  auto all = client.post(kQuery, {{"query", {{"collection", "a.com/app/notes"}}}}, ann.idToken);
  ASSERT_EQ(all.status, 200) << all.body;
  // The list is in id order, and "big" sorts before "deepest". A document left by a refused case
  // in this collection would appear here as well.
  EXPECT_EQ(idsOf(all.json()["documents"]), (std::vector<std::string>{"big", "deepest"}));
  EXPECT_TRUE(documentAt(client, ann.idToken, target).is_null());
}

// Writers commit as fast as they can while the process is killed; after a restart on the same
// data folder every acknowledged commit is there as it was written, and nothing else but the
// commits that were still in flight.
TEST_F(DocumentsProgramTest, AcknowledgedCommitsSurviveAKill) {
  constexpr int kWriters = 8;
  constexpr int kAckedBeforeKill = 2000;
  // Each writer has its own collection, so one query after the restart returns exactly that
  // writer's documents.
  const auto collectionOf = [](int writer) { return numbered("a.com/app/durable", writer); };
  // The content follows from the writer and the number alone, so it can be computed again after
  // the crash and compared in full. The payload's length varies with the number: writer 1 at
  // number 100 gets three letters, as 100 % 97 is 3, and then the number, "bbb100".
  const auto fieldsOf = [](int writer, int seq) {
    return json{{"writer", writer},
                {"seq", seq},
                {"payload",
                 numbered(std::string(static_cast<std::size_t>(seq % 97), static_cast<char>('a' + writer)), seq)},
                {"nested", {{"double", seq + 0.5}, {"list", {seq, std::to_string(seq)}}}}};
  };

  // acked[w][seq]: the version of writer w's commit number seq, for every commit answered 200.
  std::vector<std::vector<std::int64_t>> acked(kWriters);
  std::atomic<int> total{0};
  std::atomic<bool> stop{false};
  std::atomic<int> refusals{0};

  const auto writer = [&](int w) {
    // Each thread opens its own client, so commits really overlap at the server.
    HttpClient http(server.port());
    for (int seq = 0; !stop; ++seq) {
      Reply reply;
      try {
        char id[16];
        // Zero padding makes the order of the ids the order of the numbers: "s000042" comes before
        // "s000100". The check after the restart relies on it when it takes the document at
        // position seq to be commit number seq.
        std::snprintf(id, sizeof id, "s%06d", seq);
        reply = commit(http, ann.idToken, json::array({setWrite(collectionOf(w) + "/" + id, fieldsOf(w, seq))}));
      } catch (const std::exception&) {
        // Once the process is killed, a commit may end in an exception or in a reply with status
        // 0. Both are expected and end the thread without counting as a refusal.
        return;  // the server is gone
      }
      if (reply.status == 0) return;
      if (reply.status != 200) {
        // An answer other than 200 means that a live server turned down a valid commit. It is
        // counted here and fails the test after the join, since the main thread does the
        // asserting.
        ++refusals;
        return;
      }
      // Recorded only after the 200, so the list never claims a commit the server did not confirm.
      // Each thread appends to its own inner list and the outer one never changes size, so no lock
      // is needed.
      acked[static_cast<std::size_t>(w)].push_back(reply.json()["version"].get<std::int64_t>());
      ++total;
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop variable moves on while the thread runs. `writer`
    // can be captured by reference, as it outlives the joins below.
    const auto run = [&writer, w] { writer(w); };
    threads.emplace_back(run);
  }

  // Kill once enough commits are acknowledged (with a generous cap in case the disk is slow).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  // The wait ends at 2000 acknowledged commits, at the deadline, or at the first refusal, which
  // would stop the count from growing.
  while (total < kAckedBeforeKill && std::chrono::steady_clock::now() < deadline && refusals == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The kill comes before `stop` is set, so the writers are still sending when the process dies.
  // The other way round they could finish first, and no commit would be in flight.
  server.kill();
  stop = true;
  // After the joins the lists no longer change and can be read without a lock.
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(refusals, 0);
  // With nothing acknowledged the checks below would pass without showing anything.
  ASSERT_GT(total, 0);

  server.restart();
  // A new client is built with the port as it is after the restart. The token from before the kill
  // is used again, so sessions have to outlast the crash too.
  HttpClient after(server.port());
  std::int64_t newest = 0;
  for (int w = 0; w < kWriters; ++w) {
    SCOPED_TRACE(numbered("writer ", w));
    const auto& mine = acked[static_cast<std::size_t>(w)];
    // Without an order the answer is sorted by id, which here means by commit number.
    auto reply = after.post(kQuery, {{"query", {{"collection", collectionOf(w)}}}}, ann.idToken);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto documents = reply.json()["documents"];
    // Every acknowledged commit, plus at most the one that was in flight.
    ASSERT_GE(documents.size(), mine.size());
    // A writer waits for each answer before it sends the next commit, so at most one of its
    // commits can be stored without being acknowledged.
    ASSERT_LE(documents.size(), mine.size() + 1);
    for (std::size_t seq = 0; seq < documents.size(); ++seq) {
      const auto& doc = documents[seq];
      // This applies to the unacknowledged document too: it may be there or not, but if it is, it
      // must be complete.
      EXPECT_EQ(doc["fields"], fieldsOf(w, static_cast<int>(seq))) << doc.dump();
      if (seq < mine.size()) {
        EXPECT_EQ(doc["version"], mine[seq]);
        newest = std::max(newest, mine[seq]);
      } else {
        // The commit in flight used up a version as well, so it counts towards the newest even
        // though no writer saw its answer.
        newest = std::max(newest, doc["version"].get<std::int64_t>());
      }
    }
  }

  // The version counter goes on from where it was.
  auto next = commit(after, ann.idToken, json::array({setWrite("a.com/app/notes/after", {{"x", 1}})}));
  ASSERT_EQ(next.status, 200) << next.body;
  // A counter that started again, or resumed below a stored version, could hand out a number
  // twice, and a {"version": n} precondition could then match the wrong state.
  EXPECT_GT(next.json()["version"].get<std::int64_t>(), newest);
}

}  // namespace
