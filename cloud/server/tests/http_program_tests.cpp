// The kovrel-cloud program as its users start it: through TestServer, which every module's
// integration tests use as well.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

using kovrel::server::testing::cloudBinary;
using kovrel::server::testing::HttpClient;
using kovrel::server::testing::signUp;
using kovrel::server::testing::TestServer;
using kovrel::server::testing::WsClient;
using nlohmann::json;

// Outcome of one finished command. A status of -1 means that the pipe could not be opened or that
// the shell did not exit normally, so it can't be mistaken for an exit code, which is 0 to 255.
struct Run {
  int status;
  std::string output;
};

// Runs the binary to its end with `arguments` (a shell fragment), stdout and stderr together.
Run runProgram(const std::string& arguments) {
  // popen hands the line to a shell: the quotes keep a binary path with spaces in one piece, while
  // `arguments` stays bare so the shell splits it into words. A pipe from popen carries stdout
  // only, hence the redirection.
  std::string command = std::string("'") + cloudBinary() + "' " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  Run run{-1, {}};
  if (!pipe) return run;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // pclose waits for the child and returns a wait status; the exit code has to be taken out of it
  // before a test can compare it with 2.
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Program, PrintsItsAddressServesAndStopsCleanlyOnSigterm) {
  TestServer server;
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(std::filesystem::is_directory(server.dataDir() / "tmp"));

  HttpClient client(server.port());
  auto reply = client.get("/v1/no-such-thing");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.errorCode(), "not-found");
  EXPECT_EQ(reply.json()["error"]["message"], "No such route: /v1/no-such-thing");

  EXPECT_EQ(server.stop(), 0);
}

TEST(Program, RestartKeepsThePortAndTheData) {
  TestServer server;
  HttpClient client(server.port());
  auto user = signUp(client, "restart@acme.com");
  // Kept from before the kill, because server.port() is asked again after the restart and the
  // client goes on using the old number.
  auto port = server.port();

  server.kill();  // as a crash would
  server.restart();
  EXPECT_EQ(server.port(), port);
  // The kept-alive connection died with the old process; the client reconnects.
  auto me = client.get("/v1/accounts:me", user.idToken);
  EXPECT_EQ(me.status, 200) << me.body;
  // The account and its token were both made by the killed process, so the same uid here shows
  // that both outlived it.
  EXPECT_EQ(me.json()["uid"], user.uid);
  EXPECT_EQ(server.stop(), 0);
}

TEST(Program, MalformedCommitsChangeNothing) {
  TestServer server;
  HttpClient client(server.port());
  auto user = signUp(client, "writer@acme.com");
  const std::string path = "acme.com/users/uids/" + user.uid;

  // The text stops after the path, with the write, the list and the outer object still open, so it
  // fails as JSON before any write can be looked at.
  auto bad = client.postText("/v1/documents:commit", "{\"writes\": [{\"kind\": \"set\", \"path\": \"" + path + "\"",
                             "application/json", user.idToken);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.errorCode(), "invalid-argument");

  // A valid write next to an invalid one: the whole commit is refused.
  json writes = {{"writes",
                  {{{"kind", "set"}, {"path", path}, {"fields", {{"name", "A"}}}},
                   {{"kind", "set"}, {"path", path}, {"fields", {{"bad", {{"$nope", 1}}}}}}}}};
  // Both writes name the same path, so the single read below tells whether any part of the commit
  // was applied.
  auto mixed = client.post("/v1/documents:commit", writes, user.idToken);
  EXPECT_EQ(mixed.status, 400) << mixed.body;
  EXPECT_EQ(mixed.errorCode(), "invalid-argument");

  auto get = client.post("/v1/documents:get", {{"path", path}}, user.idToken);
  ASSERT_EQ(get.status, 200) << get.body;
  // A missing document is answered with 200 and a null document, so the status alone would not
  // show that nothing was written.
  EXPECT_EQ(get.json()["document"], nullptr);
  EXPECT_EQ(server.stop(), 0);
}

TEST(Program, WebSocketUpgradeIsRefusedWithoutASession) {
  TestServer server;
  WsClient ws(server.port());
  EXPECT_EQ(ws.connect("/v1/listen", ""), 401);
  EXPECT_EQ(ws.refusal().errorCode(), "unauthenticated");
  WsClient forged(server.port());
  EXPECT_EQ(forged.connect("/v1/listen", "not-a-token"), 401);
  EXPECT_EQ(server.stop(), 0);
}

TEST(Program, LiveSubscriptionsAreWiredToTheStore) {
  TestServer server;
  HttpClient client(server.port());
  auto user = signUp(client, "live@acme.com");
  const std::string path = "acme.com/users/uids/" + user.uid;

  WsClient ws(server.port());
  ASSERT_EQ(ws.connect("/v1/listen", user.idToken), 101);
  ws.send({{"type", "listen"}, {"id", 1}, {"document", path}});
  // The first snapshot is read before the commit, so the document is sure to arrive as a change
  // and not inside the starting state.
  auto first = ws.receive();
  EXPECT_EQ(first["type"], "snapshot") << first.dump();
  EXPECT_EQ(first["full"], true);
  EXPECT_TRUE(first["documents"].empty());

  auto commit = client.post("/v1/documents:commit",
                            {{"writes", {{{"kind", "set"}, {"path", path}, {"fields", {{"name", "Live"}}}}}}}, user.idToken);
  ASSERT_EQ(commit.status, 200) << commit.body;
  auto next = ws.receive();
  EXPECT_EQ(next["full"], false) << next.dump();
  ASSERT_EQ(next["changes"].size(), 1u);
  EXPECT_EQ(next["changes"][0]["type"], "added");
  EXPECT_EQ(next["changes"][0]["document"]["fields"]["name"], "Live");

  // A clean stop with a subscriber still connected.
  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(ws.tryReceiveText(std::chrono::seconds(5)));
  EXPECT_TRUE(ws.closed());
}

TEST(Program, CommandLine) {
  auto help = runProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--listen"), std::string::npos);

  auto unknown = runProgram("frobnicate");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.output.find("unknown command \"frobnicate\""), std::string::npos) << unknown.output;
  EXPECT_NE(unknown.output.find("set-key"), std::string::npos) << unknown.output;

  EXPECT_EQ(runProgram("--no-such-option").status, 2);
  EXPECT_EQ(runProgram("--listen nonsense --data /nonexistent-kovrel").status, 2);
  // A certificate without its key counts as a usage error, with the same exit code 2 as an unknown
  // option.
  EXPECT_EQ(runProgram("--tls-cert /tmp/only-one.pem").status, 2);
}

}  // namespace
