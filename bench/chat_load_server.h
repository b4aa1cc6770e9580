#pragma once

// A kovrel-cloud process of chat-load's own, on a loopback port with a fresh data folder.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

namespace kovrel::bench {

class OwnServer {
 public:
  // Starts `binary` with `--listen 127.0.0.1:0 --data <new temporary folder>` and waits for its
  // "listening on" line. Throws std::runtime_error when it does not start.
  explicit OwnServer(const std::string& binary);
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& url() const { return _url; }
  // The server's data folder (its outbox is there).
  const std::string& dataDir() const { return _dataDir; }

  // Sends SIGTERM, waits for the process (SIGKILL after a grace period) and removes the data
  // folder. Returns true when the server exited with status 0.
  bool stop();

 private:
  pid_t _pid = -1;
  int _stdout = -1;
  std::string _dataDir;
  std::string _url;
  std::thread _forwarder;  // copies the server's later standard output to our standard error
};

}  // namespace kovrel::bench
