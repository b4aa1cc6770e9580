// File storage, functions, device tokens and the operators' commands, through the real
// kovrel-cloud program.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

using kovrel::server::testing::cloudBinary;
using kovrel::server::testing::HttpClient;
using kovrel::server::testing::signUp;
using kovrel::server::testing::TestServer;
using nlohmann::json;

std::size_t filesIn(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

class ServicesProgramTest : public ::testing::Test {
 protected:
  TestServer server;
  HttpClient client{server.port()};
};

TEST_F(ServicesProgramTest, StorageUploadMetadataListAndDownload) {
  auto ann = signUp(client, "ann@acme.com");
  const std::string folder = "shared/acme.com/room1";

  auto put = client.put("/v1/storage/o/" + folder + "/notes%20v1.txt", "hello files", "text/plain; charset=utf-8",
                        ann.idToken);
  ASSERT_EQ(put.status, 200) << put.body;
  const auto object = put.json();
  EXPECT_EQ(object["path"], folder + "/notes v1.txt");
  EXPECT_EQ(object["size"], 11);
  EXPECT_EQ(object["contentType"], "text/plain; charset=utf-8");
  const std::string url = object["downloadUrl"];
  const std::string prefix = server.url() + "/files/" + folder + "/notes%20v1.txt?token=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const std::string token = url.substr(prefix.size());

  auto meta = client.get("/v1/storage/meta/" + folder + "/notes%20v1.txt", ann.idToken);
  ASSERT_EQ(meta.status, 200) << meta.body;
  EXPECT_EQ(meta.json(), object);
  EXPECT_EQ(client.get("/v1/storage/meta/" + folder + "/notes%20v1.txt").status, 401);  // needs a session

  ASSERT_EQ(client.put("/v1/storage/o/" + folder + "/sub/pic.png", "PNG", "image/png", ann.idToken).status, 200);
  auto list = client.get("/v1/storage/list/" + folder, ann.idToken);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json(), (json{{"items", json::array({object})}, {"prefixes", json::array({folder + "/sub"})}}));

  // The download address works with a plain GET and no Authorization.
  HttpClient stranger(server.port());
  auto download = stranger.get(url.substr(server.url().size()));
  ASSERT_EQ(download.status, 200) << download.body;
  EXPECT_EQ(download.body, "hello files");
  ASSERT_TRUE(download.header("content-type"));
  EXPECT_EQ(*download.header("content-type"), "text/plain; charset=utf-8");
  ASSERT_TRUE(download.header("content-disposition"));
  EXPECT_TRUE(download.header("content-disposition")->starts_with("inline;"));

  for (const std::string& refused : {"/files/" + folder + "/notes%20v1.txt?token=" + token.substr(0, 42) + "x",
                                     "/files/" + folder + "/notes%20v1.txt",
                                     "/files/" + folder + "/other.txt?token=" + token}) {
    auto answer = stranger.get(refused);
    EXPECT_EQ(answer.status, 403) << refused;
    EXPECT_EQ(answer.errorCode(), "permission-denied") << refused;
  }

  // A replacement keeps the address; the address serves the new bytes.
  auto replaced = client.put("/v1/storage/o/" + folder + "/notes%20v1.txt", "second", "text/plain", ann.idToken);
  ASSERT_EQ(replaced.status, 200);
  EXPECT_EQ(replaced.json()["downloadUrl"], url);
  EXPECT_EQ(stranger.get(url.substr(server.url().size())).body, "second");

  // Another company's folder is refused.
  auto other = client.put("/v1/storage/o/shared/other.com/x.txt", "no", "text/plain", ann.idToken);
  EXPECT_EQ(other.status, 403);
}

TEST_F(ServicesProgramTest, UploadsOverTheLimitAreRefusedAndStoreNothing) {
  auto ann = signUp(client, "big@acme.com");
  const std::string target = "/v1/storage/o/shared/acme.com/big.bin";
  const std::string head = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + ann.idToken +
                           "\r\nContent-Type: application/octet-stream\r\n";
  // Declared over the 100 MiB limit: refused before the body is read.
  auto declared = client.raw(head + "Content-Length: 104857601\r\n\r\n");
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.errorCode(), "resource-exhausted");
  // Chunked, with a chunk over the limit.
  auto chunked = client.raw(head + "Transfer-Encoding: chunked\r\n\r\n6400001\r\n");
  EXPECT_EQ(chunked.status, 413);

  EXPECT_EQ(client.get("/v1/storage/meta/shared/acme.com/big.bin", ann.idToken).status, 404);
  EXPECT_EQ(filesIn(server.dataDir() / "objects"), 0u);

  // A path that tries to leave its folder never reaches the disk.
  for (const char* path : {"shared/acme.com/%2e%2e/%2e%2e/x", "shared/acme.com/../x",
                                  "shared/acme.com//x", "shared/acme.com/a%00b"}) {
    auto answer = client.put(std::string("/v1/storage/o/") + path, "x", "text/plain", ann.idToken);
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_EQ(answer.errorCode(), "invalid-argument") << path;
  }
  EXPECT_EQ(filesIn(server.dataDir() / "objects"), 0u);
}

TEST_F(ServicesProgramTest, FunctionsWithASession) {
  auto ann = signUp(client, "fn@acme.com");

  auto callable = client.post("/callable/echo", {{"data", {{"n", 7}}}}, ann.idToken);
  ASSERT_EQ(callable.status, 200) << callable.body;
  EXPECT_EQ(callable.json(), (json{{"result", {{"data", {{"n", 7}}}, {"uid", ann.uid}}}}));

  auto https = client.get("/functions/echo?x=1&y=two%20words", ann.idToken);
  ASSERT_EQ(https.status, 200) << https.body;
  EXPECT_EQ(https.json()["query"], (json{{"x", "1"}, {"y", "two words"}}));
  EXPECT_EQ(https.json()["uid"], ann.uid);
  EXPECT_EQ(https.json()["email"], "fn@acme.com");
  auto posted = client.post("/functions/echo", {{"k", "v"}}, ann.idToken);
  EXPECT_EQ(posted.json()["body"], (json{{"k", "v"}}));
  EXPECT_EQ(posted.json()["method"], "POST");

  auto unknown = client.post("/callable/nobody", {{"data", json::object()}}, ann.idToken);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["error"]["status"], "not-found");

  EXPECT_EQ(client.post("/callable/echo", {{"data", json::object()}}).status, 401);
  EXPECT_EQ(client.get("/functions/echo").status, 401);
}

TEST_F(ServicesProgramTest, DeviceTokenStableThenRotated) {
  const json installation = {{"installation", "installation-0123456789"}};
  auto first = client.post("/v1/messaging:token", installation);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string token = first.json()["token"];
  EXPECT_EQ(client.post("/v1/messaging:token", installation).json()["token"], token);

  auto rotated = client.post("/v1/messaging:rotate", installation);
  ASSERT_EQ(rotated.status, 200);
  const std::string next = rotated.json()["token"];
  EXPECT_NE(next, token);

  server.restart();
  EXPECT_EQ(client.post("/v1/messaging:token", installation).json()["token"], next);
  EXPECT_EQ(client.post("/v1/messaging:token", {{"installation", "short"}}).status, 400);
}

// The operators' commands run beside the server on its data folder.
TEST_F(ServicesProgramTest, OperatorCommandsWhileTheServerRuns) {
  auto ann = signUp(client, "op@acme.com");
  const std::string path = "acme.com/users/uids/" + ann.uid;

  auto run = [](const std::string& arguments) {
    const std::string command = std::string("'") + cloudBinary() + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    if (!pipe) return std::pair(-1, output);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return std::pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output);
  };
  const std::string data = "--data '" + server.dataDir().string() + "'";

  auto [setStatus, setOutput] = run("set-key " + data + " " + path + " isMaster true");
  ASSERT_EQ(setStatus, 0) << setOutput;
  auto read = client.post("/v1/documents:get", {{"path", path}}, ann.idToken);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["document"]["fields"]["isMaster"], true);

  auto [badStatus, badOutput] = run("set-key " + data + " " + path + " isMaster maybe");
  EXPECT_EQ(badStatus, 1) << badOutput;

  auto [listStatus, listOutput] = run("list-accounts " + data);
  ASSERT_EQ(listStatus, 0) << listOutput;
  EXPECT_TRUE(listOutput.starts_with(ann.uid + "\top@acme.com\tfalse\t")) << listOutput;
}

}  // namespace
