/*
 * Runs a server binary as a child process for as long as an OwnServer lives. The constructor forks
 * with the child's standard output on a pipe, reads that pipe until the address line arrives, then
 * leaves the rest of the output to a forwarding thread. That thread ends only at the end of the
 * pipe, so stop() first ends the process, then joins the thread, then closes the descriptor and
 * removes the folder. The memory methods go through /proc by process id and do nothing once stop()
 * has reset it.
 */
#include "chat_load_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace kovrel::bench {

namespace {

constexpr std::string_view kListeningPrefix = "kovrel-cloud listening on ";
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopGrace = std::chrono::seconds(10);

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

OwnServer::OwnServer(const std::string& binary, std::string dataDir) {
  if (!dataDir.empty()) {
    _dataDir = std::move(dataDir);
    _ownDataDir = false;
  } else {
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::string pattern = (std::filesystem::temp_directory_path() / "chat-load-XXXXXX").string();
    std::vector<char> dirTemplate(pattern.begin(), pattern.end());
    dirTemplate.push_back('\0');
    if (::mkdtemp(dirTemplate.data()) == nullptr) throw systemError("mkdtemp");
    _dataDir = dirTemplate.data();
  }

  int fds[2];
  // Both ends close on exec; the dup2 copy on standard output doesn't inherit the flag and is the
  // one the server keeps.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw systemError("pipe");

  // Everything the child runs before exec is async-signal-safe; the strings are prepared here.
  std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--data", _dataDir};
  // These pointers refer to the strings in `args`, which must stay unchanged until exec.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t parent = ::getpid();
  _pid = ::fork();
  if (_pid < 0) throw systemError("fork");
  if (_pid == 0) {
    // The server must not outlive a load program that dies before it can stop it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come; a changed parent id
    // reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // With the parent's write end closed, read can report end of file once the server is gone.
  _stdout = fds[0];

  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // A read may bring part of a line or several lines, so complete lines are used up before polling
  // again.
  for (;;) {
    std::size_t lineEnd = seen.find('\n');
    if (lineEnd != std::string::npos) {
      std::string line = seen.substr(0, lineEnd);
      seen.erase(0, lineEnd + 1);
      std::size_t at = line.find(kListeningPrefix);
      if (at != std::string::npos) {
        _url = line.substr(at + kListeningPrefix.size());
        while (!_url.empty() && (_url.back() == '\r' || _url.back() == ' ' || _url.back() == '/')) _url.pop_back();
        // Output read along with the address line would otherwise be lost, as the forwarder sees
        // only later reads.
        std::cerr << seen;
        break;
      }
      std::cerr << line << '\n';
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A throwing constructor gets no destructor call, so the cleanup happens here.
      stop();
      throw std::runtime_error("kovrel-cloud did not report its address within 30 s");
    }
    pollfd pfd{_stdout, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw systemError("poll");
    if (ready == 0) continue;
    char chunk[4096];
    ssize_t n = ::read(_stdout, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stop();
      throw std::runtime_error("kovrel-cloud (" + binary + ") exited before it reported its address");
    }
    seen.append(chunk, static_cast<std::size_t>(n));
  }

  // Captures the descriptor by value and keeps draining the pipe, so the server can't block on a
  // full one.
  _forwarder = std::thread([fd = _stdout] {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::cerr.write(chunk, n);
    }
  });
}

OwnServer::~OwnServer() { stop(); }

// A repeated call finds nothing left to do and returns true, whatever the first returned.
bool OwnServer::stop() {
  bool clean = true;
  if (_pid > 0) {
    ::kill(_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    for (;;) {
      pid_t done = ::waitpid(_pid, &status, WNOHANG);
      if (done == _pid) break;
      if (done < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() > deadline) {
        std::cerr << "chat-load: kovrel-cloud did not stop within 10 s of SIGTERM; killing it\n";
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, &status, 0);
        clean = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (clean && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      if (WIFSIGNALED(status)) std::cerr << "chat-load: kovrel-cloud ended by signal " << WTERMSIG(status) << '\n';
      else std::cerr << "chat-load: kovrel-cloud exited with status " << WEXITSTATUS(status) << '\n';
      clean = false;
    }
    _pid = -1;
  }
  if (_forwarder.joinable()) _forwarder.join();
  if (_stdout >= 0) {
    ::close(_stdout);
    _stdout = -1;
  }
  if (!_dataDir.empty() && _ownDataDir) {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters when the destructor
    // is the caller.
    std::filesystem::remove_all(_dataDir, ec);
  }
  _dataDir.clear();
  return clean;
}

OwnServer::Memory OwnServer::memory() const {
  Memory memory;
  if (_pid <= 0) return memory;
  std::ifstream status("/proc/" + std::to_string(_pid) + "/status");
  std::string line;
  // Lines such as "VmRSS:     123456 kB".
  const auto kibibytes = [](const std::string& text) { return std::strtoull(text.c_str() + text.find(':') + 1, nullptr, 10); };
  // For "VmRSS:     123456 kB", strtoull skips the spaces and stops at " kB", giving 123456 * 1024
  // = 126418944 bytes.
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) memory.resident = kibibytes(line) * 1024;
    if (line.starts_with("VmHWM:")) memory.peak = kibibytes(line) * 1024;
  }
  return memory;
}

bool OwnServer::resetPeak() const {
  if (_pid <= 0) return false;
  std::ofstream clear("/proc/" + std::to_string(_pid) + "/clear_refs");
  clear << "5";
  // The stream buffers the write, so a refusal shows in its state only after the flush.
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace kovrel::bench
