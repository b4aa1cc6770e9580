#pragma once

// A real kovrel-cloud process for integration tests: the built binary, on a free loopback port,
// with a fresh data folder that is removed afterwards (kept when KOVREL_KEEP_TEST_DATA is set).
//
//   TestServer server;                    // started; server.port() is known
//   HttpClient client(server.port());
//   ...
//   EXPECT_EQ(server.stop(), 0);          // SIGTERM, and the exit status

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kovrel::server::testing {

class TestServer {
 public:
  // Starts `kovrel-cloud --listen 127.0.0.1:0 --data <fresh folder>` plus `extraArgs`, and waits
  // (up to 10 s) for its "listening on" line. Throws std::runtime_error when it does not come.
  explicit TestServer(std::vector<std::string> extraArgs = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return _port; }
  // "http://127.0.0.1:PORT", as the server printed it.
  const std::string& url() const { return _url; }
  const std::filesystem::path& dataDir() const { return _dataDir; }
  bool running() const { return _pid > 0; }
  pid_t pid() const { return _pid; }

  // Sends SIGTERM and waits for the process (SIGKILL after 10 s). Returns its exit status, or
  // 128 + the signal that ended it. Returns -1 when it was not running.
  int stop();
  // Ends the process at once (SIGKILL), as a crash or power cut would.
  void kill();
  // Stops (when running) and starts again on the same data folder and the same port.
  void restart();

 private:
  void start(const std::string& listen);
  int wait(std::chrono::seconds timeout);

  std::vector<std::string> _extraArgs;
  std::filesystem::path _dataDir;
  pid_t _pid = -1;
  int _stdout = -1;
  std::thread _drain;  // forwards what the server prints after its first line
  std::uint16_t _port = 0;
  std::string _url;
};

// The binary under test (set by the build).
const char* cloudBinary();

}  // namespace kovrel::server::testing
