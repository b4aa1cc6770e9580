/*
 * Launches the built server binary as a child process, with its stdout on a pipe, and learns the
 * address from the first line it prints. start() forks, reads that line under a deadline and then
 * leaves the pipe to a forwarding thread. wait() reaps the child, joins that thread and resets the
 * process id and the pipe; stop() and kill() both end in it. That must have happened before
 * start() runs again, because assigning to a still joinable std::thread terminates the program.
 */
#include "support/test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifndef KOVREL_CLOUD_BINARY
#error "KOVREL_CLOUD_BINARY must name the kovrel-cloud binary"
#endif

namespace kovrel::server::testing {

namespace {

constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kStopTimeout{10};
constexpr std::string_view kListening = "kovrel-cloud listening on ";

std::filesystem::path makeDataDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kovrel-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, which then holds the
  // finished path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  return pattern;
}

// Reads one line from `fd` within `timeout`; empty when none came (the process ended or is slow).
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  // Reading byte by byte takes nothing past the newline, so later output is left for the drain
  // thread. A partial line is dropped on timeout or end of file.
  std::string line;
  for (;;) {
    // Recomputed each round, so the deadline covers the whole line and not each byte.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

const char* cloudBinary() { return KOVREL_CLOUD_BINARY; }

TestServer::TestServer(std::vector<std::string> extraArgs) : _extraArgs(std::move(extraArgs)), _dataDir(makeDataDir()) {
  // A throwing constructor gets no destructor call, so the folder has to be removed here.
  try {
    start("127.0.0.1:0");
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(_dataDir, ec);
    throw;
  }
}

TestServer::~TestServer() {
  if (running()) stop();
  if (!std::getenv("KOVREL_KEEP_TEST_DATA")) {
    std::error_code ec;
    std::filesystem::remove_all(_dataDir, ec);
  } else {
    std::fprintf(stderr, "kept test data in %s\n", _dataDir.c_str());
  }
}

void TestServer::start(const std::string& listen) {
  std::vector<std::string> args = {cloudBinary(), "--listen", listen, "--data", _dataDir.string()};
  args.insert(args.end(), _extraArgs.begin(), _extraArgs.end());
  // These pointers refer into the strings of `args`, which must stay unchanged until exec. Both
  // are built before the fork because allocating in the child is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The server dies with the test process
    // and inherits none of its sockets (a copy would keep the test's connections open).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would not come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  _pid = pid;
  _stdout = pipeFds[0];

  std::string line = readLine(_stdout, std::chrono::steady_clock::now() + kStartTimeout);
  if (!line.starts_with(kListening)) {
    // The drain thread does not exist yet here, which is why wait() checks joinable().
    kill();
    throw std::runtime_error("kovrel-cloud did not start (" + std::string(cloudBinary()) + "); it printed: " + line);
  }
  _url = line.substr(kListening.size());
  _port = static_cast<std::uint16_t>(std::stoi(_url.substr(_url.rfind(':') + 1)));

  // The server prints nothing more to stdout by design; whatever comes is forwarded so that a full
  // pipe can never block it.
  _drain = std::thread([fd = _stdout] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
    }
  });
}

int TestServer::wait(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(_pid, &status, WNOHANG);
    if (done == _pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  _pid = -1;
  // Join before closing: the thread ends at end of file, and closing first could let it read a
  // reused descriptor.
  if (_drain.joinable()) _drain.join();
  if (_stdout >= 0) ::close(_stdout);
  _stdout = -1;
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A process ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int TestServer::stop() {
  // With _pid at -1, ::kill would signal every process this user may signal.
  if (!running()) return -1;
  ::kill(_pid, SIGTERM);
  return wait(kStopTimeout);
}

void TestServer::kill() {
  if (!running()) return;
  ::kill(_pid, SIGKILL);
  wait(kStopTimeout);
}

void TestServer::restart() {
  if (running()) stop();
  // _port survives stop() and kill(), so existing clients can reconnect to the same address.
  start("127.0.0.1:" + std::to_string(_port));
}

}  // namespace kovrel::server::testing
