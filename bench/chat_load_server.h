#pragma once

// A kovrel-cloud process of chat-load's own, on a loopback port with a fresh data folder.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace kovrel::bench {

class OwnServer {
 public:
  // Starts `binary` with `--listen 127.0.0.1:0 --data <new temporary folder>` (or `dataDir`,
  // which then stays) and waits for its "listening on" line. Throws std::runtime_error when it
  // does not start.
  explicit OwnServer(const std::string& binary, std::string dataDir = {});
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& url() const { return _url; }
  // The server's data folder (its outbox is there).
  const std::string& dataDir() const { return _dataDir; }

  // The process's resident memory now and at its peak (VmRSS and VmHWM), in bytes; zero once it
  // has stopped or when /proc cannot tell.
  struct Memory {
    std::uint64_t resident = 0;
    std::uint64_t peak = 0;
  };
  Memory memory() const;
  // Starts the peak over from the resident memory now (Linux's clear_refs), so that a phase can be
  // measured on its own; false when the kernel refuses.
  bool resetPeak() const;

  // Sends SIGTERM, waits for the process (SIGKILL after a grace period) and removes the data
  // folder. Returns true when the server exited with status 0.
  bool stop();

 private:
  pid_t _pid = -1;
  int _stdout = -1;
  std::string _dataDir;
  bool _ownDataDir = true;
  std::string _url;
  std::thread _forwarder;  // copies the server's later standard output to our standard error
};

}  // namespace kovrel::bench
