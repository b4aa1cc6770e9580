// The document routes, called the way the transport calls them: a Request with a caller, a
// handler coroutine, and refusals answered as the router answers them.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "documents/routes.h"
#include "kovrel/cloud/company.h"
#include "kovrel/cloud/error.h"
#include "store/sqlite_store.h"
#include "store_test_support.h"

namespace kovrel::server {
namespace {

using Json = nlohmann::json;

// Each test gets a new fixture object, so it starts with an empty store in its own temporary
// directory. Within one test all calls go to that same store, so a later call sees what an earlier
// commit wrote. call() runs one request to its end, and bodyOf() and codeOf() take the answer
// apart.
class DocumentRoutesTest : public ::testing::Test {
 protected:
  // Must stay above store: members are built in order of declaration, and store's initializer
  // reads dir.path(). Destruction runs the other way, so the store goes before its directory.
  testing::TempDir dir;
  SqliteStore store{dir.path()};
  Rules rules;
  http::Router router;

  void SetUp() override { registerDocumentRoutes(router, store, rules); }

  // Gives back the handler's answer, or the error response made from the cloud::Error it threw. An
  // empty email leaves request.caller unset, which is how a test sends a request without a
  // session.
  http::Response call(const std::string& path, const Json& body, const std::string& email = "ann@acme.com") {
    http::Request request;
    request.method = http::Method::Post;
    request.path = path;
    request.body = body.dump();
    if (!email.empty()) {
      Caller caller;
      caller.uid = "u1";
      caller.email = email;
      caller.domain = cloud::companyRoot(email);
      caller.authTime = cloud::Timestamp::now();
      request.caller = caller;
    }
    // ASSERT_TRUE can't be used in a function that returns a value, so the check is followed by an
    // explicit return that keeps an empty handler from being called.
    auto match = router.find(http::Method::Post, path);
    EXPECT_TRUE(match.handler) << path;
    if (!match.handler) return {};

    // run() returns once no work is left, so the coroutine has finished and response is filled
    // before it is returned. The request and the response are locals that outlive the run, which
    // the capture by reference relies on.
    boost::asio::io_context io;
    http::Response response;
    boost::asio::co_spawn(io, (*match.handler)(request), [&](std::exception_ptr error, http::Response answer) {
      if (!error) {
        response = std::move(answer);
        return;
      }
      // Only a cloud::Error becomes a response here; no other exception type is turned into an
      // answer.
      try {
        std::rethrow_exception(error);
      } catch (const cloud::Error& e) {
        response = http::Response::error(e);
      }
    });
    io.run();
    return response;
  }

  static Json bodyOf(const http::Response& response) { return Json::parse(response.body); }
  // An answer without an error gives "", so a request that wrongly succeeds shows up as a
  // mismatched code. The body must be JSON, as parse throws otherwise.
  static std::string codeOf(const http::Response& response) {
    auto body = bodyOf(response);
    return body.contains("error") ? body["error"]["code"].get<std::string>() : "";
  }
};

TEST_F(DocumentRoutesTest, CommitThenGetAndQuery) {
  // The two n values differ in type on purpose, integer 1 and float 2.0, and are checked again
  // after storage. The precondition holds because r2 doesn't exist yet, and the delete names a
  // document that was never written.
  auto committed =
      call("/v1/documents:commit",
           {{"writes",
             {{{"kind", "set"}, {"path", "acme.com/notes/rooms/r1"}, {"fields", {{"title", "Room"}, {"n", 1}}}},
              {{"kind", "set"},
               {"path", "acme.com/notes/rooms/r2"},
               {"fields", {{"n", 2.0}, {"at", {{"$serverTime", true}}}}},
               {"precondition", {{"exists", false}}}},
              {{"kind", "delete"}, {"path", "acme.com/notes/rooms/gone"}}}}});
  // ASSERT ends the test here, since the lines below read members that a refusal doesn't have.
  ASSERT_EQ(committed.status, 200) << committed.body;
  auto answer = bodyOf(committed);
  const auto version = answer["version"].get<std::int64_t>();
  // The store is new, so its first commit is version 1. Both sets share that number, as the
  // version belongs to the commit and not to the single write.
  EXPECT_EQ(version, 1);
  EXPECT_TRUE(answer["commitTime"].is_string());
  // Results come in the order of the writes. Deleting a missing document is no error and answers a
  // null version.
  EXPECT_EQ(answer["results"], Json::parse(R"([{"path": "acme.com/notes/rooms/r1", "version": 1},
                                               {"path": "acme.com/notes/rooms/r2", "version": 1},
                                               {"path": "acme.com/notes/rooms/gone", "version": null}])"));

  auto got = call("/v1/documents:get", {{"path", "acme.com/notes/rooms/r2"}});
  ASSERT_EQ(got.status, 200) << got.body;
  auto doc = bodyOf(got)["document"];
  EXPECT_EQ(doc["path"], "acme.com/notes/rooms/r2");
  // The type is asked for directly because nlohmann::json compares 2 and 2.0 as equal, so
  // EXPECT_EQ wouldn't notice a float stored as an integer.
  EXPECT_TRUE(doc["fields"]["n"].is_number_float());
  // The $serverTime marker is stored as the commit's own time, the same value the commit answered.
  EXPECT_EQ(doc["fields"]["at"], Json({{"$timestamp", answer["commitTime"]}}));
  EXPECT_EQ(doc["version"], version);

  // A missing document is answered with null, not with a not-found error.
  EXPECT_EQ(bodyOf(call("/v1/documents:get", {{"path", "acme.com/notes/rooms/none"}})), Json({{"document", nullptr}}));

  // Descending by n puts r2 (2.0) before r1 (1), so integers and floats are ordered together by
  // value.
  auto listed =
      call("/v1/documents:query",
           {{"query", {{"collection", "acme.com/notes/rooms"}, {"orderBy", {{"field", "n"}, {"descending", true}}}}}});
  ASSERT_EQ(listed.status, 200) << listed.body;
  auto documents = bodyOf(listed)["documents"];
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0]["path"], "acme.com/notes/rooms/r2");
  EXPECT_TRUE(documents[1]["fields"]["n"].is_number_integer());
}

TEST_F(DocumentRoutesTest, RefusalsCarryTheirCodeAndWriteNothing) {
  ASSERT_EQ(call("/v1/documents:commit",
                 {{"writes", {{{"kind", "set"}, {"path", "acme.com/notes/rooms/r1"}, {"fields", {{"n", 1}}}}}}})
                .status,
            200);
  // The baseline for the checks at the end: a refused commit must not advance it. It also feeds
  // the stale case, which asks for version + 5, a version r1 doesn't have.
  const auto version = store.currentVersion();

  struct Case {
    const char* what;
    std::string route;
    Json body;
    std::string email;
    int status;
    std::string code;
  };
  const std::string ann = "ann@acme.com";
  auto writes = [](Json list) { return Json{{"writes", std::move(list)}}; };
  // A path with an even number of segments names a document, an odd one a collection: acme.com/a
  // has two, acme.com/notes/rooms three. Hence other.org/a/b is malformed and answers 400, though
  // its domain would earn 403: the shape is checked before the domain. Where a case has two
  // writes, the first is valid and the second refused, so a commit applied in part would leave
  // acme.com/a behind.
  const std::vector<Case> cases = {
      {"no caller", "/v1/documents:get", {{"path", "acme.com/notes/rooms/r1"}}, "", 401, "unauthenticated"},
      {"get of another domain",
       "/v1/documents:get",
       {{"path", "other.org/notes/rooms/r1"}},
       ann,
       403,
       "permission-denied"},
      {"get of a collection", "/v1/documents:get", {{"path", "acme.com/notes/rooms"}}, ann, 400, "invalid-argument"},
      {"get without path", "/v1/documents:get", Json::object(), ann, 400, "invalid-argument"},
      {"get with a bad segment", "/v1/documents:get", {{"path", "acme.com/../x"}}, ann, 400, "invalid-argument"},
      {"get with a number path", "/v1/documents:get", {{"path", 7}}, ann, 400, "invalid-argument"},
      {"group query",
       "/v1/documents:query",
       {{"query", {{"collectionGroup", "chats"}}}},
       ann,
       403,
       "permission-denied"},
      {"query of another domain",
       "/v1/documents:query",
       {{"query", {{"collection", "other.org/notes/rooms"}}}},
       ann,
       403,
       "permission-denied"},
      {"query with a zero limit",
       "/v1/documents:query",
       {{"query", {{"collection", "acme.com/notes/rooms"}, {"limit", 0}}}},
       ann,
       400,
       "invalid-argument"},
      {"query not an object", "/v1/documents:query", {{"query", "acme.com/notes/rooms"}}, ann, 400, "invalid-argument"},
      {"commit without writes", "/v1/documents:commit", Json::object(), ann, 400, "invalid-argument"},
      {"commit of an empty list", "/v1/documents:commit", writes(Json::array()), ann, 400, "invalid-argument"},
      {"write of unknown kind", "/v1/documents:commit",
       writes({{{"kind", "upsert"}, {"path", "acme.com/a"}, {"fields", Json::object()}}}), ann, 400,
       "invalid-argument"},
      {"malformed write to another domain", "/v1/documents:commit",
       writes({{{"kind", "set"}, {"path", "other.org/a/b"}, {"fields", Json::object()}}}), ann, 400,
       "invalid-argument"},
      {"write to another domain", "/v1/documents:commit",
       writes({{{"kind", "set"}, {"path", "acme.com/a"}, {"fields", Json::object()}},
               {{"kind", "set"}, {"path", "other.org/a"}, {"fields", Json::object()}}}),
       ann, 403, "permission-denied"},
      {"update of a missing document", "/v1/documents:commit",
       writes({{{"kind", "set"}, {"path", "acme.com/a"}, {"fields", Json::object()}},
               {{"kind", "update"}, {"path", "acme.com/missing"}, {"fields", {{"n", 1}}}}}),
       ann, 404, "not-found"},
      {"add over an existing document", "/v1/documents:commit",
       writes({{{"kind", "set"},
                {"path", "acme.com/notes/rooms/r1"},
                {"fields", Json::object()},
                {"precondition", {{"exists", false}}}}}),
       ann, 412, "failed-precondition"},
      {"stale version", "/v1/documents:commit",
       writes({{{"kind", "update"},
                {"path", "acme.com/notes/rooms/r1"},
                {"fields", {{"n", 2}}},
                {"precondition", {{"version", version + 5}}}}}),
       ann, 412, "failed-precondition"},
  };
  // The cases share one store and run in order, so each relies on those before it having written
  // nothing. EXPECT lets the loop go on after a mismatch, with c.what naming the case.
  for (const auto& c : cases) {
    auto response = call(c.route, c.body, c.email);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    EXPECT_EQ(codeOf(response), c.code) << c.what;
  }

  // The bad write's index is named.
  auto bad = call("/v1/documents:commit",
                  writes({{{"kind", "set"}, {"path", "acme.com/a"}, {"fields", Json::object()}},
                          {{"kind", "set"}, {"path", "acme.com/c"}, {"fields", {{"x", {{"$nope", 1}}}}}}}));
  // The index counts from zero: writes[0] is valid, and writes[1] holds the unknown marker $nope.
  EXPECT_NE(bodyOf(bad)["error"]["message"].get<std::string>().find("writes[1]"), std::string::npos) << bad.body;

  EXPECT_EQ(store.currentVersion(), version);
  EXPECT_FALSE(store.get(cloud::Path::parse("acme.com/a")));
  // r1 still has its first value; the refused add would have emptied its fields and the refused
  // update would have set n to 2.
  EXPECT_EQ(store.get(cloud::Path::parse("acme.com/notes/rooms/r1"))->fields, (cloud::Map{{"n", 1}}));
}

}  // namespace
}  // namespace kovrel::server
