// The mail module: message formatting, the outbox, and SMTP against a small fake server on
// loopback (no real mail server is ever contacted).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "kovrel/cloud/error.h"
#include "mail/message.h"
#include "mail/outbox_mailer.h"
#include "mail/smtp_mailer.h"

namespace kovrel::server::mail {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kovrel-mail-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string errorCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const cloud::Error& e) {
    return e.code();
  }
  return "ok";
}

std::chrono::system_clock::time_point fixedDate() {
  // 2026-12-20T18:53:36Z, a Sunday
  return std::chrono::system_clock::time_point(std::chrono::seconds(1797792816));
}

// The header block (up to the first empty line), unfolded, one entry per header.
std::map<std::string, std::string> headersOf(const std::string& message) {
  std::map<std::string, std::string> headers;
  std::string block = message.substr(0, message.find("\r\n\r\n"));
  std::string unfolded = std::regex_replace(block, std::regex("\r\n[ \t]"), " ");
  std::istringstream lines(unfolded);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    headers[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return headers;
}

std::string decodeBase64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

// Decodes RFC 2047 words of the form this module writes (=?UTF-8?B?...?=, separated by spaces).
std::string decodeWords(const std::string& value) {
  std::string out;
  std::regex word(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=)");
  for (auto it = std::sregex_iterator(value.begin(), value.end(), word); it != std::sregex_iterator(); ++it)
    out += decodeBase64((*it)[1]);
  return out;
}

std::string decodeQuotedPrintable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && text.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (text[i] == '=') {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool onlyCrlfLineEnds(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return true;
}

std::size_t longestLine(const std::string& text) {
  std::size_t longest = 0;
  std::size_t start = 0;
  for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    longest = std::max(longest, end - start);
    start = end + 2;
  }
  return std::max(longest, text.size() - start);
}

TEST(MailFormat, PlainMessageHasTheStandardHeaders) {
  MailMessage m{"Ann <ann@acme.com>", "", "Hello", "Line one\nline two\r\nline three", std::nullopt};
  std::string out = formatMessage(m, kDefaultFrom, fixedDate());

  EXPECT_TRUE(onlyCrlfLineEnds(out));
  auto headers = headersOf(out);
  EXPECT_EQ(headers["Date"], "Sun, 20 Dec 2026 18:53:36 +0000");
  EXPECT_EQ(headers["From"], "no-reply@kovrel.local");
  EXPECT_EQ(headers["To"], "\"Ann\" <ann@acme.com>");
  EXPECT_EQ(headers["Subject"], "Hello");
  EXPECT_TRUE(std::regex_match(headers["Message-ID"], std::regex("<[0-9a-f]{32}@kovrel\\.local>")))
      << headers["Message-ID"];
  EXPECT_EQ(headers["MIME-Version"], "1.0");
  EXPECT_EQ(headers["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(headers["Content-Transfer-Encoding"], "7bit");
  EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "Line one\r\nline two\r\nline three\r\n");
}

TEST(MailFormat, NonAsciiSubjectBecomesEncodedWordsThatDecodeBack) {
  std::string subject = "Passwort zurücksetzen für Kovrel — 🔑 ";
  for (int i = 0; i < 3; ++i) subject += subject;  // long enough to need several words
  std::string out = formatMessage({"a@b.co", "", subject, "x", std::nullopt}, kDefaultFrom, fixedDate());

  std::string block = out.substr(0, out.find("\r\n\r\n"));
  EXPECT_LE(longestLine(block), 78u);
  std::string value = headersOf(out)["Subject"];
  std::regex word(R"(=\?UTF-8\?B\?[A-Za-z0-9+/=]*\?=)");
  for (auto it = std::sregex_iterator(value.begin(), value.end(), word); it != std::sregex_iterator(); ++it)
    EXPECT_LE(it->length(), 75);
  EXPECT_EQ(decodeWords(value), subject);
}

TEST(MailFormat, HeaderTextCannotInjectHeaders) {
  auto format = [](MailMessage m) { return formatMessage(m, kDefaultFrom, fixedDate()); };
  EXPECT_EQ(errorCode([&] { format({"a@b.co\r\nBcc: eve@evil.example", "", "s", "t", {}}); }),
            cloud::code::kInvalidArgument);
  EXPECT_EQ(errorCode([&] { format({"a@b.co", "x\nBcc: eve@evil.example <a@b.co>", "s", "t", {}}); }), "ok");
  EXPECT_EQ(errorCode([&] { format({"not an address", "", "s", "t", {}}); }), cloud::code::kInvalidArgument);
  std::string out = format({"a@b.co", "", "Hi\r\nBcc: eve@evil.example", "t", {}});
  EXPECT_EQ(out.find("\r\nBcc:"), std::string::npos);
}

TEST(MailFormat, ReplyToIsOneCheckedAddress) {
  MailMessage m{"help@kovrel.example", "", "s", "t", std::nullopt, "Ann@acme.com"};
  EXPECT_EQ(headersOf(formatMessage(m, kDefaultFrom, fixedDate()))["Reply-To"], "Ann@acme.com");
  EXPECT_EQ(headersOf(formatMessage({"a@b.co", "", "s", "t", {}}, kDefaultFrom, fixedDate())).count("Reply-To"), 0u);
  for (const char* forged : {"ann@acme.com\r\nBcc: eve@evil.example", "ann@acme.com, eve@evil.example", "nobody"}) {
    m.replyTo = forged;
    EXPECT_EQ(errorCode([&] { formatMessage(m, kDefaultFrom, fixedDate()); }), cloud::code::kInvalidArgument) << forged;
  }
}

TEST(MailFormat, HtmlAlternativeAndNonAsciiBodies) {
  std::string text = "Grüße — the link: https://example.com/reset?token=abc=def\n" + std::string(120, 'x');
  std::string html = "<p>Grüße</p>";
  std::string out = formatMessage({"a@b.co", "", "s", text, html}, kDefaultFrom, fixedDate());

  std::smatch m;
  std::string contentType = headersOf(out)["Content-Type"];
  ASSERT_TRUE(std::regex_match(contentType, m, std::regex("multipart/alternative; boundary=\"([^\"]+)\"")))
      << contentType;
  std::string boundary = m[1];
  EXPECT_LE(longestLine(out), 78u);

  // Split the body at the boundaries: preamble, text part, html part, and the closing "--".
  std::vector<std::string> pieces;
  std::string delimiter = "\r\n--" + boundary;
  std::string body = out.substr(out.find("\r\n\r\n") + 2);
  for (std::size_t at = body.find(delimiter); at != std::string::npos;) {
    std::size_t next = body.find(delimiter, at + delimiter.size());
    pieces.push_back(body.substr(at + delimiter.size(), next == std::string::npos ? std::string::npos : next - at - delimiter.size()));
    at = next;
  }
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2], "--\r\n");
  auto decodePart = [](const std::string& part, const std::string& type) {
    auto headers = headersOf(part.substr(2));
    EXPECT_EQ(headers["Content-Type"], type + "; charset=utf-8");
    EXPECT_EQ(headers["Content-Transfer-Encoding"], "quoted-printable");
    return decodeQuotedPrintable(part.substr(part.find("\r\n\r\n") + 4));
  };
  std::string crlfText = std::regex_replace(text, std::regex("\n"), "\r\n");
  EXPECT_EQ(decodePart(pieces[0], "text/plain"), crlfText + "\r\n");
  EXPECT_EQ(decodePart(pieces[1], "text/html"), html + "\r\n");
}

TEST(MailFormat, QuotedPrintableKeepsTrailingSpaceAndLongLines) {
  std::string text = "end with space \r\n" + std::string(200, '=') + "\r\n\ttab";
  std::string encoded = quotedPrintable(text);
  EXPECT_LE(longestLine(encoded), 76u);
  EXPECT_NE(encoded.find("space=20\r\n"), std::string::npos);
  EXPECT_EQ(decodeQuotedPrintable(encoded), text);
}

TEST(Outbox, WritesCompleteFilesFromManyThreads) {
  TempDir dir;
  OutboxMailer mailer(dir.path / "outbox");
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        mailer.send({"a@b.co", "", std::to_string(t * kEach + i), "body", std::nullopt});
    });
  for (auto& thread : threads) thread.join();

  std::set<std::string> subjects;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path / "outbox")) {
    ++files;
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}T\d{6}\.\d{6}Z-[0-9a-f]{16}\.eml)"))) << name;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content(fs::file_size(entry.path()), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(content.ends_with("body\r\n"));
    subjects.insert(headersOf(content)["Subject"]);
  }
  EXPECT_EQ(files, kThreads * kEach);  // no temporary file left behind, none lost
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Outbox, FailureToWriteIsReportedAsUnavailable) {
  TempDir dir;
  OutboxMailer mailer(dir.path / "outbox");
  fs::remove_all(dir.path / "outbox");
  std::ofstream(dir.path / "outbox") << "a file where the folder was";
  EXPECT_EQ(errorCode([&] { mailer.send({"a@b.co", "", "s", "t", std::nullopt}); }), cloud::code::kUnavailable);
}

// A one-connection SMTP server on loopback that records what it is told.
class FakeSmtpServer {
 public:
  enum class Mode { Accept, RefuseRecipient };

  explicit FakeSmtpServer(Mode mode) : _mode(mode) {
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(_listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { serve(); });
  }
  ~FakeSmtpServer() {
    ::shutdown(_listener, SHUT_RDWR);
    ::close(_listener);
    _thread.join();
  }

  int port() const { return _port; }
  // Read after the mailer's send() returned or threw: the conversation is over by then.
  std::vector<std::string> commands;
  std::string data;

 private:
  void serve() {
    int client = ::accept(_listener, nullptr, nullptr);
    if (client < 0) return;
    timeval timeout{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto reply = [&](const std::string& text) { ::send(client, text.data(), text.size(), MSG_NOSIGNAL); };
    std::string buffer;
    auto readLine = [&](std::string& line) {
      while (true) {
        auto end = buffer.find("\r\n");
        if (end != std::string::npos) {
          line = buffer.substr(0, end);
          buffer.erase(0, end + 2);
          return true;
        }
        char chunk[4096];
        ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
    };
    reply("220 fake ESMTP\r\n");
    for (std::string line; readLine(line);) {
      commands.push_back(line);
      if (line.starts_with("EHLO")) {
        reply("250-fake\r\n250 AUTH PLAIN\r\n");
      } else if (line == "AUTH PLAIN") {
        reply("334 \r\n");
      } else if (line.starts_with("AUTH PLAIN ") || (commands.size() > 1 && commands[commands.size() - 2] == "AUTH PLAIN")) {
        reply("235 accepted\r\n");
      } else if (line.starts_with("MAIL FROM:")) {
        reply("250 ok\r\n");
      } else if (line.starts_with("RCPT TO:")) {
        reply(_mode == Mode::Accept ? "250 ok\r\n" : "550 no such user\r\n");
      } else if (line == "DATA") {
        reply("354 go on\r\n");
        for (std::string dataLine; readLine(dataLine) && dataLine != ".";) data += dataLine + "\r\n";
        reply("250 queued\r\n");
      } else if (line == "QUIT") {
        reply("221 bye\r\n");
        break;
      } else {
        reply("250 ok\r\n");
      }
    }
    ::close(client);
  }

  Mode _mode;
  int _listener = -1;
  int _port = 0;
  std::thread _thread;
};

std::string credentialsOf(const std::vector<std::string>& commands) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].starts_with("AUTH PLAIN ")) return decodeBase64(commands[i].substr(11));
    if (commands[i] == "AUTH PLAIN" && i + 1 < commands.size()) return decodeBase64(commands[i + 1]);
  }
  return {};
}

TEST(Smtp, SendsEnvelopeCredentialsAndMessage) {
  FakeSmtpServer server(FakeSmtpServer::Mode::Accept);
  SmtpMailer mailer("smtp://mailer:s3cret@127.0.0.1:" + std::to_string(server.port()), "Kovrel <no-reply@kovrel.local>",
                    SmtpTimeouts{std::chrono::seconds(5), std::chrono::seconds(10)});
  mailer.send({"ann@acme.com", "", "Hello", "Hi Ann\n.leading dot\n", std::nullopt});

  EXPECT_EQ(credentialsOf(server.commands), std::string("\0mailer\0s3cret", 14));
  EXPECT_NE(std::find(server.commands.begin(), server.commands.end(), "MAIL FROM:<no-reply@kovrel.local>"),
            server.commands.end());
  EXPECT_NE(std::find(server.commands.begin(), server.commands.end(), "RCPT TO:<ann@acme.com>"), server.commands.end());
  auto headers = headersOf(server.data);
  EXPECT_EQ(headers["To"], "ann@acme.com");
  EXPECT_EQ(headers["From"], "\"Kovrel\" <no-reply@kovrel.local>");
  // SMTP doubles a leading dot on the wire; the fake server does not undo it.
  EXPECT_TRUE(server.data.ends_with("\r\n\r\nHi Ann\r\n..leading dot\r\n")) << server.data;
}

TEST(Smtp, RefusalsAreUnavailableAndNeverShowThePassword) {
  {
    FakeSmtpServer server(FakeSmtpServer::Mode::RefuseRecipient);
    SmtpMailer mailer("smtp://mailer:s3cret@127.0.0.1:" + std::to_string(server.port()));
    try {
      mailer.send({"ann@acme.com", "", "s", "t", std::nullopt});
      ADD_FAILURE() << "a refused recipient must fail the send";
    } catch (const cloud::Error& e) {
      EXPECT_EQ(e.code(), cloud::code::kUnavailable);
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
  }
  // Nothing listens on this port once the server is gone.
  int port;
  { FakeSmtpServer gone(FakeSmtpServer::Mode::Accept); port = gone.port(); }
  SmtpMailer nobody("smtp://u:s3cret@127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(errorCode([&] { nobody.send({"ann@acme.com", "", "s", "t", std::nullopt}); }), cloud::code::kUnavailable);
  EXPECT_EQ(nobody.describe().find("s3cret"), std::string::npos);
  EXPECT_EQ(nobody.redactedUrl(), "smtp://127.0.0.1:" + std::to_string(port) + "/");

  EXPECT_EQ(errorCode([] { SmtpMailer("http://mail.example.com"); }), cloud::code::kInvalidArgument);
  EXPECT_EQ(errorCode([] { SmtpMailer("smtps://mail.example.com:465"); }), "ok");
}

}  // namespace
}  // namespace kovrel::server::mail
