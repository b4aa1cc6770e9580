// The server's web pages behind mailed links (verification, password reset) in a real browser:
// headless Chromium opens the link from the outbox, submits the form as a person would, and the
// test reads what the page then says. Each page is saved as a screenshot under
// page-screenshots/ in the test's working folder. Skipped when Chromium is not installed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sodium.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

using namespace kovrel::server::testing;
using nlohmann::json;
namespace fs = std::filesystem;

std::string chromiumBinary() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return {};
}

// A headless Chromium of the test's own, driven through its DevTools protocol over a WebSocket.
class Browser {
 public:
  explicit Browser(const std::string& binary) {
    _profile = fs::temp_directory_path() / ("kovrel-browser-" + std::to_string(::getpid()));
    fs::remove_all(_profile);
    fs::create_directories(_profile);
    _pid = ::fork();
    if (_pid == 0) {
      ::setpgid(0, 0);  // its helper processes stay in a group that the destructor ends
      const std::string profile = "--user-data-dir=" + _profile.string();
      std::freopen("/dev/null", "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      ::execl(binary.c_str(), binary.c_str(), "--headless=new", "--no-sandbox", "--disable-gpu",
              "--no-first-run", "--disable-extensions", "--window-size=800,640", "--remote-debugging-port=0",
              profile.c_str(), "about:blank", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (_pid < 0) throw std::runtime_error("fork failed");
    ::setpgid(_pid, _pid);
    // Chromium writes the port it chose into DevToolsActivePort.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (_port == 0) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("Chromium did not start");
      std::ifstream active(_profile / "DevToolsActivePort");
      int port = 0;
      if (active >> port && port > 0) _port = static_cast<std::uint16_t>(port);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    HttpClient http(_port);
    const auto targets = http.get("/json/list").json();
    for (const auto& target : targets) {
      if (target.value("type", "") != "page") continue;
      const std::string url = target["webSocketDebuggerUrl"];
      _page = std::make_unique<WsClient>(_port);
      const int status = _page->connect(url.substr(url.find("/devtools/")));
      if (status != 101) throw std::runtime_error("DevTools refused the page: " + std::to_string(status));
      break;
    }
    if (!_page) throw std::runtime_error("Chromium shows no page");
    call("Page.enable");
  }

  ~Browser() {
    _page.reset();
    if (_pid > 0) {
      ::kill(-_pid, SIGTERM);
      ::waitpid(_pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(_profile, ec);
  }

  // Runs a DevTools method and returns its result, skipping the events that come meanwhile.
  json call(const std::string& method, json params = json::object()) {
    const int id = ++_lastId;
    _page->send({{"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
      json message = _page->receive(std::chrono::seconds(20));
      if (message.value("id", 0) != id) continue;
      if (message.contains("error")) throw std::runtime_error(method + ": " + message["error"].dump());
      return message["result"];
    }
  }

  json evaluate(const std::string& expression) {
    return call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}})["result"]["value"];
  }

  // Opens `url` and waits until its page has loaded.
  void open(const std::string& url) {
    call("Page.navigate", {{"url", url}});
    waitForLoad(url);
  }

  // Submits the page's form as its button would, and waits for the answer's page.
  void submit() {
    const std::string before = evaluate("document.body.innerText");
    evaluate("document.querySelector('button[type=submit]').click()");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (evaluate("document.readyState") == "complete" && evaluate("document.body.innerText") != before) return;
    }
    throw std::runtime_error("the form's answer did not come");
  }

  std::string text() { return evaluate("document.body.innerText"); }

  void screenshot(const std::string& name) {
    const std::string data = call("Page.captureScreenshot", {{"format", "png"}})["data"];
    std::vector<unsigned char> png(data.size());
    std::size_t length = 0;
    if (sodium_base642bin(png.data(), png.size(), data.data(), data.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      throw std::runtime_error("the screenshot is not base64");
    }
    const fs::path folder = fs::current_path() / "page-screenshots";
    fs::create_directories(folder);
    std::ofstream(folder / (name + ".png"), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                    static_cast<std::streamsize>(length));
  }

 private:
  void waitForLoad(const std::string& url) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (evaluate("location.href") == url && evaluate("document.readyState") == "complete") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the page " + url + " did not load");
  }

  fs::path _profile;
  pid_t _pid = -1;
  std::uint16_t _port = 0;
  std::unique_ptr<WsClient> _page;
  int _lastId = 0;
};

class PagesInABrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string binary = chromiumBinary();
    if (binary.empty()) GTEST_SKIP() << "Chromium is not installed (scripts/setup.sh installs it)";
    ASSERT_EQ(sodium_init() < 0, false);
    browser = std::make_unique<Browser>(binary);
  }

  void TearDown() override {
    browser.reset();
    std::error_code ec;
    fs::remove(_clockFile, ec);
  }

  // Moves the accounts' clock `seconds` ahead of the system's.
  void setClock(long long seconds) { std::ofstream(_clockFile, std::ios::trunc) << seconds; }

  fs::path _clockFile = fs::temp_directory_path() / ("kovrel-page-clock-" + std::to_string(::getpid()));
  bool _clockSet = (std::ofstream(_clockFile, std::ios::trunc) << 0, true);
  TestServer server{{"--test-clock", _clockFile.string()}};
  HttpClient client{server.port()};
  std::unique_ptr<Browser> browser;
};

TEST_F(PagesInABrowser, TheVerificationLinkProvesTheAddressOnceAndSaysWhenItIsUsedOrExpired) {
  const auto ann = signUp(client, "ann@acme.com");
  const std::string link = mailedLink(server.dataDir(), "ann@acme.com");
  ASSERT_FALSE(link.empty());

  browser->open(link);
  browser->screenshot("verify-form");
  EXPECT_NE(browser->text().find("Verify my address"), std::string::npos) << browser->text();
  // Opening the link alone proves nothing.
  EXPECT_EQ(client.get("/v1/accounts:me", ann.idToken).json()["emailVerified"], false);

  browser->submit();
  browser->screenshot("verify-done");
  EXPECT_NE(browser->text().find("Address verified"), std::string::npos) << browser->text();
  EXPECT_NE(browser->text().find("ann@acme.com"), std::string::npos);
  EXPECT_EQ(client.get("/v1/accounts:me", ann.idToken).json()["emailVerified"], true);

  browser->open(link);
  browser->screenshot("verify-used");
  EXPECT_NE(browser->text().find("invalid or has already been used"), std::string::npos) << browser->text();

  // Another company's first link, opened after its 7 days.
  signUp(client, "bob@beta.com");
  const std::string late = mailedLink(server.dataDir(), "bob@beta.com");
  setClock(7 * 24 * 3600 + 60);
  browser->open(late);
  browser->screenshot("verify-expired");
  EXPECT_NE(browser->text().find("has expired"), std::string::npos) << browser->text();
}

TEST_F(PagesInABrowser, TheResetLinkSetsANewPasswordOnceAndSaysWhenItIsUsedOrExpired) {
  registerCompany(server, client, "ann@acme.com");
  ASSERT_EQ(client.post("/v1/accounts:sendPasswordReset", {{"email", "ann@acme.com"}}).status, 200);
  const std::string link = mailedLink(server.dataDir(), "ann@acme.com", "reset");
  ASSERT_FALSE(link.empty());

  browser->open(link);
  browser->screenshot("reset-form");
  EXPECT_NE(browser->text().find("Reset your password"), std::string::npos) << browser->text();
  browser->evaluate("document.getElementById('password').value = 'a brand new password'");
  browser->submit();
  browser->screenshot("reset-done");
  EXPECT_NE(browser->text().find("Password changed"), std::string::npos) << browser->text();
  EXPECT_EQ(client.post("/v1/accounts:signIn", {{"email", "ann@acme.com"}, {"password", "a brand new password"}}).status,
            200);

  browser->open(link);
  browser->screenshot("reset-used");
  EXPECT_NE(browser->text().find("invalid or has already been used"), std::string::npos) << browser->text();

  ASSERT_EQ(client.post("/v1/accounts:sendPasswordReset", {{"email", "ann@acme.com"}}).status, 200);
  const std::string late = mailedLink(server.dataDir(), "ann@acme.com", "reset");
  ASSERT_NE(late, link);
  setClock(2 * 3600);
  browser->open(late);
  browser->screenshot("reset-expired");
  EXPECT_NE(browser->text().find("has expired"), std::string::npos) << browser->text();
}

}  // namespace
