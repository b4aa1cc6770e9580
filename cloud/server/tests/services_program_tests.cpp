// File storage, functions, device tokens and the operators' commands, through the real
// kovrel-cloud program.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

using kovrel::server::testing::addColleague;
using kovrel::server::testing::cloudBinary;
using kovrel::server::testing::HttpClient;
using kovrel::server::testing::registerCompany;
using kovrel::server::testing::signUp;
using kovrel::server::testing::writeRegistration;
using kovrel::server::testing::WsClient;
using kovrel::server::testing::verifiedUser;
using kovrel::server::testing::TestServer;
using nlohmann::json;

// Runs `kovrel-cloud <arguments>` (10 s at most); its exit status and its output.
std::pair<int, std::string> runCommand(const std::string& arguments) {
  // The shell splits `arguments`, so callers put quotes around paths themselves. Error output is
  // merged into the normal output, which lets tests look for messages in a single string. The time
  // limit keeps a command that hangs, such as a second server that does start, from blocking the
  // test run.
  const std::string command = std::string("timeout 10 '") + cloudBinary() + "' " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  // -1 lies outside the range 0 to 255 of real exit statuses, so a command that could not be
  // started is never taken for one that ran.
  if (!pipe) return std::pair(-1, output);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // Called only after the output has been read to its end; pclose then waits for the command and
  // returns its wait status, which still has to be decoded. An end by signal has no exit status
  // and becomes -1.
  const int status = ::pclose(pipe);
  return std::pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output);
}

// Counts the direct entries, subfolders included, without descending. The iterator throws if the
// folder does not exist, so a missing folder is not counted as empty.
std::size_t filesIn(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// GoogleTest builds a new fixture for each test, so each has a server process of its own, and
// stopping or restarting it does not disturb other tests.
class ServicesProgramTest : public ::testing::Test {
 protected:
  TestServer server{{"--test-functions"}};
  // Must stay declared after `server`: members are built in order of declaration, and the port is
  // known only once the server exists.
  HttpClient client{server.port()};
};

// The folder of a chat's attachments between `uid` and another account ("zz-peer").
std::string chatUploads(const std::string& uid) {
  // The smaller id comes first, so both members of a chat arrive at the same folder. "abc" gives
  // abc_zz-peer, while "zzz" gives zz-peer_zzz, because '-' sorts before 'z'. The company is
  // fixed, so this suits only accounts of acme.com.
  const std::string peer = "zz-peer";
  return "chat_uploads/acme.com/" + (uid < peer ? uid + "_" + peer : peer + "_" + uid);
}

TEST_F(ServicesProgramTest, StorageUploadMetadataListAndDownload) {
  auto ann = verifiedUser(server, client, "ann@acme.com");
  const std::string folder = chatUploads(ann.uid);

  // The name is sent with %20 for its space. The checks below expect the decoded name in the
  // object's path and the encoded one in its download address.
  auto put = client.put("/v1/storage/o/" + folder + "/notes%20v1.txt", "hello files", "text/plain; charset=utf-8",
                        ann.idToken);
  ASSERT_EQ(put.status, 200) << put.body;
  const auto object = put.json();
  EXPECT_EQ(object["path"], folder + "/notes v1.txt");
  // "hello files" is 5 + 1 + 5 = 11 bytes.
  EXPECT_EQ(object["size"], 11);
  EXPECT_EQ(object["contentType"], "text/plain; charset=utf-8");
  const std::string url = object["downloadUrl"];
  const std::string prefix = server.url() + "/files/" + folder + "/notes%20v1.txt?token=";
  // Fatal on purpose: the token is cut off after this prefix, which makes sense only if the
  // address really begins with it.
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const std::string token = url.substr(prefix.size());

  auto meta = client.get("/v1/storage/meta/" + folder + "/notes%20v1.txt", ann.idToken);
  ASSERT_EQ(meta.status, 200) << meta.body;
  // Compares the whole object, download address included, so reading the metadata must not issue a
  // new token.
  EXPECT_EQ(meta.json(), object);
  EXPECT_EQ(client.get("/v1/storage/meta/" + folder + "/notes%20v1.txt").status, 401);  // needs a session

  auto second = client.put("/v1/storage/o/" + folder + "/pic.png", "PNG", "image/png", ann.idToken);
  ASSERT_EQ(second.status, 200);
  auto list = client.get("/v1/storage/list/" + folder, ann.idToken);
  ASSERT_EQ(list.status, 200) << list.body;
  // The arrays are compared in order, so notes must come before pic. `prefixes` is empty because
  // the folder has no subfolders.
  EXPECT_EQ(list.json(), (json{{"items", json::array({object, second.json()})}, {"prefixes", json::array()}}));

  // The download address works with a plain GET and no Authorization.
  HttpClient stranger(server.port());
  // The client takes a path, so the server's own address is cut from the front of the URL.
  auto download = stranger.get(url.substr(server.url().size()));
  ASSERT_EQ(download.status, 200) << download.body;
  EXPECT_EQ(download.body, "hello files");
  ASSERT_TRUE(download.header("content-type"));
  EXPECT_EQ(*download.header("content-type"), "text/plain; charset=utf-8");
  ASSERT_TRUE(download.header("content-disposition"));
  EXPECT_TRUE(download.header("content-disposition")->starts_with("inline;"));

  // A changed token, no token, and a valid token used for another name. other.txt was never
  // uploaded, yet the answer is 403 like the others and not 404, so the reply does not reveal
  // which files exist.
  for (const std::string& refused : {"/files/" + folder + "/notes%20v1.txt?token=" + token.substr(0, 42) + "x",
                                     "/files/" + folder + "/notes%20v1.txt",
                                     "/files/" + folder + "/other.txt?token=" + token}) {
    auto answer = stranger.get(refused);
    EXPECT_EQ(answer.status, 403) << refused;
    EXPECT_EQ(answer.errorCode(), "permission-denied") << refused;
  }

  // A replacement (of a profile picture; attachments are never replaced) keeps the address; the
  // address serves the new bytes.
  const std::string picture = "/v1/storage/o/profile_images/acme.com/" + ann.uid + ".jpg";
  auto first = client.put(picture, "first", "image/jpeg", ann.idToken);
  ASSERT_EQ(first.status, 200) << first.body;
  auto replaced = client.put(picture, "second", "image/jpeg", ann.idToken);
  ASSERT_EQ(replaced.status, 200);
  // The address includes the token, so links handed out before the replacement go on working, as
  // the next line checks with a client that has no session.
  EXPECT_EQ(replaced.json()["downloadUrl"], first.json()["downloadUrl"]);
  EXPECT_EQ(stranger.get(first.json()["downloadUrl"].get<std::string>().substr(server.url().size())).body, "second");

  // Another company's folder is refused, and so is a folder that no flow uses, even under the
  // caller's own company's name.
  const auto eve = verifiedUser(server, client, "eve@other.com");
  // Each path is tried by the account that makes it a real test. Eve belongs to other.com, so in
  // acme.com/other.com/x.txt her domain is the second segment, where it stands in the permitted
  // folders too; only the unknown first segment speaks against it. The pointers refer to ann and
  // eve, which outlive the list.
  const std::vector<std::pair<std::string, const kovrel::server::testing::SignedIn*>> planted = {
      {"chat_uploads/other.com/a_b/x.txt", &ann}, {"shared/acme.com/x.txt", &ann},
      {"acme.com/x.txt", &ann}, {"acme.com/other.com/x.txt", &eve}, {"x/other.com/x.txt", &eve}};
  for (const auto& [path, who] : planted) {
    auto refused = client.put("/v1/storage/o/" + path, "no", "text/plain", who->idToken);
    EXPECT_EQ(refused.status, 403) << path;
  }
}

TEST_F(ServicesProgramTest, UploadsOverTheLimitAreRefusedAndStoreNothing) {
  auto ann = verifiedUser(server, client, "big@acme.com");
  const std::string folder = chatUploads(ann.uid);
  const std::string target = "/v1/storage/o/" + folder + "/big.bin";
  // Written by hand so that the test controls how the body's length is announced. The head ends
  // without the blank line; each request below adds its own length header and closes the head
  // itself.
  const std::string head = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + ann.idToken +
                           "\r\nContent-Type: application/octet-stream\r\n";
  // Declared over the 100 MiB limit: refused before the body is read.
  auto declared = client.raw(head + "Content-Length: 104857601\r\n\r\n");
  // 100 * 1024 * 1024 is 104857600, so the declared length is one byte over. No body is ever sent,
  // so a server that waited for it would not answer.
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.errorCode(), "resource-exhausted");
  // Chunked, with a chunk over the limit.
  auto chunked = client.raw(head + "Transfer-Encoding: chunked\r\n\r\n6400001\r\n");
  // The chunk size is hexadecimal: 0x6400001 is 104857601, again one byte over. Only the size line
  // is sent, so the refusal has to come before any chunk data arrives.
  EXPECT_EQ(chunked.status, 413);

  EXPECT_EQ(client.get("/v1/storage/meta/" + folder + "/big.bin", ann.idToken).status, 404);
  // Looks at the disk as well as the answers, since a refused upload could leave a partial file
  // that no request would show.
  EXPECT_EQ(filesIn(server.dataDir() / "objects"), 0u);

  // A path that tries to leave its folder never reaches the disk.
  for (const std::string& path : {folder + "/%2e%2e/%2e%2e/x", folder + "/../x", folder + "//x", folder + "/a%00b"}) {
    auto answer = client.put("/v1/storage/o/" + path, "x", "text/plain", ann.idToken);
    // The paths start in Ann's own folder and cover encoded dots, plain dots, an empty segment and
    // an encoded zero byte. Expecting 400 and not 403 ties the refusal to the form of the path
    // rather than to her rights.
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_EQ(answer.errorCode(), "invalid-argument") << path;
  }
  EXPECT_EQ(filesIn(server.dataDir() / "objects"), 0u);
}

TEST_F(ServicesProgramTest, FunctionsWithASession) {
  auto ann = signUp(client, "fn@acme.com");

  // A callable takes its argument under "data" and answers under "result". The echo returns the
  // argument with the caller's uid, so {"n": 7} comes back inside result.data and the session is
  // shown to reach the function.
  auto callable = client.post("/callable/echo", {{"data", {{"n", 7}}}}, ann.idToken);
  ASSERT_EQ(callable.status, 200) << callable.body;
  EXPECT_EQ(callable.json(), (json{{"result", {{"data", {{"n", 7}}}, {"uid", ann.uid}}}}));

  auto https = client.get("/functions/echo?x=1&y=two%20words", ann.idToken);
  ASSERT_EQ(https.status, 200) << https.body;
  // Query values arrive decoded and as text: x is the string "1", not a number.
  EXPECT_EQ(https.json()["query"], (json{{"x", "1"}, {"y", "two words"}}));
  EXPECT_EQ(https.json()["uid"], ann.uid);
  EXPECT_EQ(https.json()["email"], "fn@acme.com");
  auto posted = client.post("/functions/echo", {{"k", "v"}}, ann.idToken);
  EXPECT_EQ(posted.json()["body"], (json{{"k", "v"}}));
  EXPECT_EQ(posted.json()["method"], "POST");

  auto unknown = client.post("/callable/nobody", {{"data", json::object()}}, ann.idToken);
  EXPECT_EQ(unknown.status, 404);
  // The callable's error is read from error.status in the body, beside the HTTP status.
  EXPECT_EQ(unknown.json()["error"]["status"], "not-found");

  EXPECT_EQ(client.post("/callable/echo", {{"data", json::object()}}).status, 401);
  EXPECT_EQ(client.get("/functions/echo").status, 401);
}

TEST_F(ServicesProgramTest, DeviceTokenStableThenRotated) {
  // The calls carry no session; this string alone identifies the device, so sending it again must
  // give the same token.
  const json installation = {{"installation", "installation-0123456789"}};
  auto first = client.post("/v1/messaging:token", installation);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string token = first.json()["token"];
  EXPECT_EQ(client.post("/v1/messaging:token", installation).json()["token"], token);

  auto rotated = client.post("/v1/messaging:rotate", installation);
  ASSERT_EQ(rotated.status, 200);
  const std::string next = rotated.json()["token"];
  EXPECT_NE(next, token);

  // After the restart the rotated token must come back, so it has to be kept on disk and not just
  // in memory. The same client goes on being used, which requires the server to return on its old
  // port.
  server.restart();
  EXPECT_EQ(client.post("/v1/messaging:token", installation).json()["token"], next);
  EXPECT_EQ(client.post("/v1/messaging:token", {{"installation", "short"}}).status, 400);
}

// The operators' commands run beside the server on its data folder.
TEST_F(ServicesProgramTest, OperatorCommandsWhileTheServerRuns) {
  auto ann = signUp(client, "op@acme.com");
  const std::string path = "acme.com/users/uids/" + ann.uid;

  // Like runCommand, but without a time limit. The lambda's return type is deduced, so every
  // return has to yield the same pair of int and string.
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
  // Reads through the server and not from the data folder, which shows that the running process
  // sees the operator's write. The text "true" must have become a JSON boolean for the comparison
  // to hold.
  auto read = client.post("/v1/documents:get", {{"path", path}}, ann.idToken);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["document"]["fields"]["isMaster"], true);

  // A value that is neither true nor false has to fail with status 1 instead of being stored as
  // text.
  auto [badStatus, badOutput] = run("set-key " + data + " " + path + " isMaster maybe");
  EXPECT_EQ(badStatus, 1) << badOutput;

  auto [listStatus, listOutput] = run("list-accounts " + data);
  ASSERT_EQ(listStatus, 0) << listOutput;
  EXPECT_TRUE(listOutput.starts_with(ann.uid + "\top@acme.com\tfalse\t")) << listOutput;
}

// While the server runs, the operators' writes go through it: each commit keeps a version of its
// own amid the clients' writes, and live subscribers hear of the change at once.
TEST_F(ServicesProgramTest, OperatorsWriteThroughTheRunningServer) {
  const auto ann = registerCompany(server, client, "ann@acme.com");
  const std::string record = "acme.com/users/uids/" + ann.uid;
  const std::string data = "--data '" + server.dataDir().string() + "'";
  WsClient live(server.port());
  ASSERT_EQ(live.connect("/v1/listen", ann.idToken), 101);
  live.send({{"type", "listen"}, {"id", 1}, {"document", record}});
  // The first snapshot is taken before any write begins, so what arrives afterwards are changes.
  ASSERT_EQ(live.receive()["type"], "snapshot");

  // Filled by the writer thread alone and read here only after join(), so it needs no lock. `done`
  // is read and written by both threads at the same time and therefore has to be atomic.
  std::vector<long long> versions;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    HttpClient own(server.port());
    for (int i = 0; !done; ++i) {
      // A merge touches only `status`, so it does not overwrite the isMaster flag that the
      // operators set on the same record. The rising number makes each write a real change.
      json writes = {{{"kind", "merge"}, {"path", record}, {"fields", {{"status", std::to_string(i)}}}}};
      auto reply = own.post("/v1/documents:commit", {{"writes", writes}}, ann.idToken);
      // A failed commit is skipped here; the check after the join requires that at least one
      // succeeded.
      if (reply.status == 200) versions.push_back(reply.json()["version"]);
    }
  });
  std::vector<long long> operatorVersions;
  for (int i = 0; i < 5; ++i) {
    // Alternates true, false, true, false, true, so each run changes the value it finds.
    auto [status, output] = runCommand("set-key " + data + " " + record + " isMaster " + (i % 2 == 0 ? "true" : "false"));
    EXPECT_EQ(status, 0) << output;
    if (status == 0) operatorVersions.push_back(json::parse(output)["version"]);
  }
  // Has to come before join(), since the writer loops until it sees the flag.
  done = true;
  writer.join();
  ASSERT_EQ(operatorVersions.size(), 5u);
  ASSERT_GT(versions.size(), 0u);
  versions.insert(versions.end(), operatorVersions.begin(), operatorVersions.end());
  // A set drops duplicates, so the sizes agree only if all versions differ: with 40 commits by the
  // writer and 5 by operators it must hold 45.
  EXPECT_EQ(std::set<long long>(versions.begin(), versions.end()).size(), versions.size()) << "a version was given twice";

  // The subscriber saw the last operator's commit among the writer's.
  bool told = false;
  while (!told) {
    const json message = live.receive(std::chrono::seconds(5));
    // Messages about the writer's commits arrive first and are read past until one carries the
    // fifth operator version. A message without "changes" counts as an empty list.
    for (const auto& change : message.value("changes", json::array()))
      told = told || change["document"]["version"] == operatorVersions.back();
  }
  EXPECT_TRUE(told);
}

// put-slides beside a running server hands the pictures to it: a file storage of the command's own
// would take the files the server still holds (a replaced picture kept for downloads under way)
// for leftovers and remove them.
TEST_F(ServicesProgramTest, PutSlidesGoesThroughTheRunningServer) {
  const auto ann = registerCompany(server, client, "ann@acme.com");
  const std::string picture = "/v1/storage/o/profile_images/acme.com/" + ann.uid + ".jpg";
  ASSERT_EQ(client.put(picture, "first", "image/jpeg", ann.idToken).status, 200);
  ASSERT_EQ(client.put(picture, "second", "image/jpeg", ann.idToken).status, 200);
  // Returns names and not a number: a count could stay the same if one file were removed and
  // another added.
  const auto filesNow = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(server.dataDir() / "objects"))
      names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> before = filesNow();
  ASSERT_EQ(before.size(), 2u) << "the replaced picture's file is kept for a while";

  // Lies beside the objects folder, not in it, so the source pictures do not enter the counts.
  const std::filesystem::path pictures = server.dataDir() / "pictures-to-put";
  std::filesystem::create_directories(pictures);
  // The eight bytes of the PNG signature and 200000 bytes of filler make 200008, the size expected
  // below. The filler is no image data, so the upload has to be accepted on the signature.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200'000, 'p');
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the command reads it.
  std::ofstream(pictures / "1-create.png", std::ios::binary) << png;
  std::ofstream(pictures / "notes.png", std::ios::binary) << "not a picture";
  const std::string data = "--data '" + server.dataDir().string() + "'";

  auto [status, output] = runCommand("put-slides " + data + " '" + (pictures / "1-create.png").string() + "'");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "Kovrel_App/1-create.png 200008 bytes\n");
  const std::set<std::string> after = filesNow();
  for (const std::string& name : before) EXPECT_TRUE(after.contains(name)) << name << " was removed";
  // The two files from before and the one new picture.
  EXPECT_EQ(after.size(), 3u);

  auto list = client.get("/v1/storage/list/Kovrel_App", ann.idToken);
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.json()["items"].size(), 1u);
  EXPECT_EQ(list.json()["items"][0]["size"], 200008);
  EXPECT_EQ(list.json()["items"][0]["contentType"], "image/png");
  HttpClient stranger(server.port());
  const std::string url = list.json()["items"][0]["downloadUrl"];
  EXPECT_EQ(stranger.get(url.substr(server.url().size())).body, png);

  // A file that is not a picture is refused before anything is sent; nothing is stored.
  auto [refused, refusedOutput] = runCommand("put-slides " + data + " '" + (pictures / "1-create.png").string() +
                                             "' '" + (pictures / "notes.png").string() + "'");
  EXPECT_EQ(refused, 1) << refusedOutput;
  EXPECT_NE(refusedOutput.find("notes.png is not a PNG or JPEG picture"), std::string::npos) << refusedOutput;
  // The valid picture came first in the list, yet the count is still 3: the whole list has to be
  // checked before the first upload.
  EXPECT_EQ(filesNow().size(), 3u);
}

// verify-account reaches the running server's signed-in accounts; a second server on a data folder
// in use is refused; the operators' socket is its owner's alone.
TEST_F(ServicesProgramTest, VerifyAccountWhileTheServerRunsAndOneServerPerFolder) {
  const std::string data = "--data '" + server.dataDir().string() + "'";
  const auto bob = signUp(client, "bob@beta.com");
  writeRegistration(client, bob);
  // Bob has registered the company, but his address is not verified, so he cannot create accounts
  // for colleagues yet. addColleague succeeds below with the same token once the command has run.
  auto before = client.post("/v1/accounts:signUp", {{"email", "carl@beta.com"}, {"password", "long enough"}}, bob.idToken);
  EXPECT_EQ(before.errorCode(), "failed-precondition") << before.body;

  auto [status, output] = runCommand("verify-account " + data + " BOB@beta.com");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, bob.uid + "\tbob@beta.com\tverified\n");
  // Uses the token from before the verification, so the running server must update the account it
  // holds without a new sign-in.
  EXPECT_EQ(client.get("/v1/accounts:me", bob.idToken).json()["emailVerified"], true);
  addColleague(client, bob, "carl@beta.com");  // with the same session
  // Verifying twice is harmless and is reported in other words, whereas an unknown address fails
  // with status 1.
  EXPECT_EQ(runCommand("verify-account " + data + " bob@beta.com").second, bob.uid + "\tbob@beta.com\talready verified\n");
  EXPECT_EQ(runCommand("verify-account " + data + " nobody@beta.com").first, 1);

  // Port 0 lets the system choose a free port, so the refusal cannot come from a clash of ports,
  // only from the shared data folder.
  auto [second, secondOutput] = runCommand(data + " --listen 127.0.0.1:0");
  EXPECT_EQ(second, 1) << secondOutput;
  EXPECT_NE(secondOutput.find("is using the data folder"), std::string::npos) << secondOutput;

  struct stat socketStat{};
  ASSERT_EQ(::stat((server.dataDir() / "operators.sock").c_str(), &socketStat), 0);
  // Octal 077 covers all rights of group and others. Mode 0600 gives 0 here, while 0660 would give
  // 060 and fail.
  EXPECT_EQ(socketStat.st_mode & 077, 0u);

  // With the server stopped, the commands write themselves.
  ASSERT_EQ(server.stop(), 0);
  auto [offline, offlineOutput] = runCommand("set-key " + data + " beta.com/users/uids/" + bob.uid + " isMaster true");
  EXPECT_EQ(offline, 0) << offlineOutput;
  // Neither the stopped server nor the command that ran without it may leave a socket behind.
  EXPECT_FALSE(std::filesystem::exists(server.dataDir() / "operators.sock"));
}

}  // namespace
