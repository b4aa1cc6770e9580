#include "mail/outbox_mailer.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "kovrel/cloud/error.h"
#include "mail/message.h"

namespace kovrel::server::mail {
namespace {

[[noreturn]] void unavailable(const std::string& what, int error) {
  throw cloud::Error(cloud::code::kUnavailable, "The mail could not be written to the outbox (" + what + ": " +
                                                    std::strerror(error) + ").");
}

// "20261220T185336.123456Z-1f2e3d4c5b6a7980": sorts by time, and the random part keeps names of
// messages written in the same microsecond apart.
std::string fileStem(std::chrono::system_clock::time_point now) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char time[64];
  std::snprintf(time, sizeof time, "%04d%02d%02dT%02d%02d%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros % 1000000));
  unsigned char random[8];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  return std::string(time) + "-" + hex;
}

void writeAll(int fd, const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) unavailable("write", errno);
    written += static_cast<std::size_t>(n);
  }
}

// Text of the message as it may appear on one console line.
std::string flattened(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 200)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return out;
}

}  // namespace

OutboxMailer::OutboxMailer(std::filesystem::path folder, std::string defaultFrom)
    : _folder(std::move(folder)), _defaultFrom(std::move(defaultFrom)) {
  if (sodium_init() < 0) throw cloud::Error(cloud::code::kInternal, "libsodium could not be initialised.");
  mailboxAddress(_defaultFrom);  // refuse a malformed sender at start-up, not at the first message
  std::error_code ec;
  std::filesystem::create_directories(_folder, ec);
  if (ec) unavailable("create " + _folder.string(), ec.value());
}

void OutboxMailer::send(const MailMessage& message) {
  auto now = std::chrono::system_clock::now();
  std::string bytes = formatMessage(message, _defaultFrom, now);
  std::string stem = fileStem(now);
  // The temporary name does not end in ".eml", so whoever collects the outbox skips it.
  std::filesystem::path temporary = _folder / (stem + ".eml.tmp");
  std::filesystem::path final = _folder / (stem + ".eml");

  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) unavailable("open", errno);
  try {
    writeAll(fd, bytes);
    if (::fsync(fd) != 0) unavailable("fsync", errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    unavailable("close", error);
  }
  if (::rename(temporary.c_str(), final.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    unavailable("rename", error);
  }
  // The rename itself is durable once the folder is flushed.
  int dir = ::open(_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // Without a mail server, whoever runs the server reads the mail here (its links included). The
  // line names the file only: the mail's links are secrets.
  std::fprintf(stderr, "kovrel-cloud: mail \"%s\" for %s is in %s\n", flattened(message.subject).c_str(),
               flattened(message.to).c_str(), final.c_str());
}

std::string OutboxMailer::describe() const { return "outbox " + _folder.string(); }

}  // namespace kovrel::server::mail
