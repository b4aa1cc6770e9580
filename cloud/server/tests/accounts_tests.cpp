// The accounts service on a temporary data folder with the cheapest password hashing, a clock the
// tests drive, and the real outbox for reset mail.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <thread>

#include "accounts/accounts.h"
#include "accounts/reset_pages.h"
#include "accounts/routes.h"
#include "accounts/sqlite_account_store.h"
#include "accounts/validation.h"
#include "kovrel/cloud/error.h"
#include "mail/outbox_mailer.h"
#include "route_test_support.h"

namespace kovrel::server::accounts {
namespace {

namespace fs = std::filesystem;
namespace code = cloud::code;
using http::Method;

// Tests the Accounts service in-process, first by its own methods and then through the HTTP
// router, along with the plain functions for address checks, form parsing and the reset page.
// Service methods that are coroutines go through run, and codeOf turns a refusal into a code
// string that a test can compare. Mailed tokens are read back from the newest file of the outbox.
// Time is counted in microseconds and moves when a test calls advance, so expiry and waiting times
// are exact. Steps within a test build on the sessions, failure counts and mails left by earlier
// ones, so they can't be reordered freely.
constexpr std::int64_t kMinute = 60 * kSecond;

// Owns a folder for as long as it lives and removes it with its contents afterwards, so tests
// share no database or mail.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kovrel-accounts-XXXXXX").string();
    // mkdtemp writes the unique suffix over the X's in the buffer itself, which is why the pattern
    // is a modifiable local string.
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // With an error_code a failed removal is ignored. The throwing overload could end the whole
    // test program from inside a destructor.
    fs::remove_all(path, ec);
  }
};

// Runs a coroutine to its end on the calling thread, with an io_context of its own. An exception
// thrown in the coroutine is kept in the future and rethrown by get, which lets codeOf see it.
// io.run must come before get: no other thread runs this context, so get would wait forever.
template <typename T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return result.get();
}

// The code of the cloud::Error that `action` throws, or "ok".
std::string codeOf(const std::function<void()>& action) {
  // Anything but a cloud::Error passes through and fails the test, so an unexpected exception
  // can't be taken for a refusal.
  try {
    action();
  } catch (const cloud::Error& e) {
    return e.code();
  }
  return "ok";
}

// Sizes the buffer from the file and fills it in one read; file_size throws if the file is
// missing. Binary mode rules out any translation of line ends, as tests search the mails for
// "\r\n".
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content(fs::file_size(path), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

// Sees the message, then fails as an unreachable mail server does.
class FailingMailer : public mail::Mailer {
 public:
  void send(const mail::MailMessage& message) override {
    // Kept before the throw, so that a test can still pull the token out of a mail that never
    // left.
    seen = message.text;
    throw cloud::Error(code::kUnavailable, "The mail server is down.");
  }
  std::string describe() const override { return "nowhere"; }
  std::string seen;
};

// The companies' records as a test sets them.
class TestCompanies : public Companies {
 public:
  bool isRegistered(const std::string& root) override { return registered.contains(root); }
  bool isAdministrator(const std::string& root, const std::string& uid) override {
    return administrators.contains(root + "/" + uid);
  }
  // An entry holding nullopt is returned as it is and differs from having no entry, which gives
  // 100.
  std::optional<std::int64_t> maxAccounts(const std::string& root) override {
    auto it = limits.find(root);
    return it == limits.end() ? std::optional<std::int64_t>(100) : it->second;
  }
  // Notes the call as "<root>/<uid>", with " with rules" added if asked for, and completes at
  // once. Tests compare the list as a whole, so an unexpected extra call fails them too.
  boost::asio::awaitable<void> removeRegistration(std::string root, std::string uid, std::string, bool withRules) override {
    removed.push_back(root + "/" + uid + (withRules ? " with rules" : ""));
    co_return;
  }
  std::set<std::string> registered;
  std::set<std::string> administrators;  // "<root>/<uid>"
  std::map<std::string, std::optional<std::int64_t>> limits;  // 100 for a company not named
  std::vector<std::string> removed;
};

// The members are built from top to bottom and destroyed in reverse, and their order matters. The
// folder must exist before the store and the outbox open inside it, and must go last. The
// companies and the clock stand before accounts because options, called while accounts is being
// initialized, hands out references to both.
class AccountsTest : public ::testing::Test {
 protected:
  AccountsOptions options() {
    AccountsOptions o;
    o.passwordLimits = PasswordLimits::minimum();
    // Reads the fixture's clock through this, so an Accounts built with these options must not be
    // used after the fixture is gone. A second Accounts in the same test shares the same time.
    o.clock = [this] { return clock.load(); };
    // tokenFromOutbox searches the mails for this very origin, so the two have to change together.
    o.linkBase = "http://127.0.0.1:8417";
    o.companies = &companies;
    return o;
  }
  void advance(std::int64_t micros) { clock += micros; }

  // Without a creator this is a stranger's sign-up, which succeeds while the company has no
  // account. Adding a colleague takes the Caller of the company's administrator.
  Session signUp(const std::string& email, const std::string& password, std::optional<Caller> creator = {}) {
    return run(accounts.signUp(email, password, std::move(creator)));
  }
  // The client is the address that failed attempts are counted against; the tests of the limits
  // pass one.
  Session signIn(const std::string& email, const std::string& password, const std::string& client = {}) {
    return run(accounts.signIn(email, password, client));
  }
  // EXPECT_TRUE records a failure but goes on, so value_or supplies an empty Caller instead of
  // reading an empty optional. A refusal thrown by authenticate, as for an expired token, reaches
  // the test.
  Caller callerOf(const Session& session) {
    auto caller = accounts.authenticate(session.idToken);
    EXPECT_TRUE(caller.has_value());
    return caller.value_or(Caller{});
  }
  // authenticate refuses in two ways: it returns no value, as for a signed-out token, or throws,
  // as for an expired one. Both count as not working; a test that cares which it was uses codeOf.
  bool works(const Session& session) {
    try {
      return accounts.authenticate(session.idToken).has_value();
    } catch (const cloud::Error&) {
      return false;
    }
  }

  // directory_iterator promises no order, hence the sort. Taking back() as the newest mail relies
  // on file names that sort by the time of sending. A folder that does not exist yet gives an
  // empty list.
  std::vector<fs::path> outbox() {
    std::vector<fs::path> files;
    if (fs::exists(dir.path / "outbox"))
      for (const auto& entry : fs::directory_iterator(dir.path / "outbox")) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  // The token of the link to `page` in the newest mail of the outbox.
  std::string tokenFromOutbox(const std::string& page = "reset") {
    auto files = outbox();
    if (files.empty()) return {};
    // Looks at the newest mail and no further back. If that one links to another page, for example
    // a verification mail when "reset" is asked for, the result is empty rather than an older
    // token.
    std::string mail = readFile(files.back());
    std::smatch m;
    if (!std::regex_search(mail, m, std::regex("http://127\\.0\\.0\\.1:8417/" + page + "\\?token=([A-Za-z0-9_-]{43})")))
      return {};
    return m[1];
  }
  std::string resetTokenFromOutbox() { return tokenFromOutbox("reset"); }

  TempDir dir;
  TestCompanies companies;
  // Starts at 1,800,000,000 seconds, held in microseconds. It is atomic because service code may
  // read it on several threads, as the concurrent sign-ups do.
  std::atomic<std::int64_t> clock{1'800'000'000LL * kSecond};
  SqliteAccountStore store{dir.path / "accounts.db"};
  mail::OutboxMailer mailer{dir.path / "outbox"};
  Accounts accounts{store, mailer, options()};
};

// The limits come in pairs. A local part of 64 bytes passes and one of 65 fails. A whole address
// of 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254 bytes passes, and one more byte in the last label fails.
// Letters outside ASCII are accepted on both sides of the '@', while a domain without a dot, such
// as localhost, is not.
TEST(AccountValidation, EmailAddresses) {
  struct Case {
    std::string email;
    bool valid;
  };
  std::vector<Case> cases = {
      {"a@b.co", true},
      {"First.Last+tag@mail.example.com", true},
      {"o'brien@xn--bcher-kva.example", true},
      {"jörg@bücher.example", true},
      {std::string(64, 'l') + "@example.com", true},
      {std::string(64, 'l') + "@" + std::string(63, 'd') + "." + std::string(63, 'd') + "." + std::string(61, 'd'),
       true},  // 254 bytes
      {"", false},
      {"plain", false},
      {"@example.com", false},
      {"ann@", false},
      {"ann@localhost", false},
      {"ann@@example.com", false},
      {"ann@b@example.com", false},
      {"ann smith@example.com", false},
      {" ann@example.com", false},
      {"ann@example.com ", false},
      {"ann\n@example.com", false},
      {"ann@exa\tmple.com", false},
      {".ann@example.com", false},
      {"ann.@example.com", false},
      {"an..n@example.com", false},
      {"<ann>@example.com", false},
      {"\"ann\"@example.com", false},
      {"ann@-example.com", false},
      {"ann@example-.com", false},
      {"ann@example..com", false},
      {"ann@example.com.", false},
      {"ann@exam_ple.com", false},
      {std::string(65, 'l') + "@example.com", false},
      {std::string(64, 'l') + "@" + std::string(63, 'd') + "." + std::string(63, 'd') + "." + std::string(62, 'd'),
       false},  // 255 bytes
  };
  // The quotes in the message make a leading or trailing space visible.
  for (const auto& c : cases) EXPECT_EQ(isValidEmail(c.email), c.valid) << "'" << c.email << "'";
}

TEST_F(AccountsTest, EveryRefusalCarriesItsCode) {
  Session ann = signUp("ann@acme.com", "secret1");
  // Ann is verified before callerOf, so that her Caller already says so, and is listed as
  // administrator before she creates the other accounts.
  accounts.verify(ann.user.uid);
  companies.administrators.insert("acme.com/" + ann.user.uid);
  Caller annCaller = callerOf(ann);
  Session bob = signUp("bob@acme.com", "secret2", annCaller);
  Caller bobCaller = callerOf(bob);
  accounts.disable(signUp("dis@acme.com", "secret3", annCaller).user.uid);
  Caller stale = bobCaller;
  // Ages the password proof in this copy by six minutes, which is too old for a password change or
  // a deletion. Moving the clock instead would age the other cases too.
  stale.authTime.micros -= 6 * kMinute;

  struct Case {
    const char* what;
    std::function<void()> action;
    const char* code;
  };
  // The order of checks shows in the codes. A stranger with a weak or huge password hears about
  // the password, one with an acceptable password gets permission-denied, and just the
  // administrator learns that an address is taken. Length counts code points: five "é" are ten
  // bytes and still too short, six pass. That an account is disabled is told to whoever knows its
  // password; a wrong one gets the usual answer.
  std::vector<Case> cases = {
      {"malformed address at sign-up", [&] { signUp("ann.acme.com", "secret1"); }, code::kInvalidEmail},
      {"malformed address at sign-in", [&] { signIn("ann@acme", "secret1"); }, code::kInvalidEmail},
      {"address taken, other case", [&] { signUp("ANN@Acme.COM", "secret1", annCaller); }, code::kEmailAlreadyInUse},
      {"into the company without its administrator", [&] { signUp("eve@acme.com", "secret1"); },
       code::kPermissionDenied},
      {"five characters", [&] { signUp("new@acme.com", "12345"); }, code::kWeakPassword},
      {"five code points, ten bytes", [&] { signUp("new@acme.com", "ééééé"); }, code::kWeakPassword},
      {"six code points", [&] { signUp("six@acme.com", "éééééé", annCaller); }, "ok"},
      {"huge password", [&] { signUp("new@acme.com", std::string(kMaxPasswordBytes + 1, 'x')); },
       code::kInvalidArgument},
      {"wrong password", [&] { signIn("ann@acme.com", "wrong-password"); }, code::kInvalidCredential},
      {"unknown address", [&] { signIn("nobody@acme.com", "secret1"); }, code::kInvalidCredential},
      {"disabled, right password", [&] { signIn("dis@acme.com", "secret3"); }, code::kUserDisabled},
      {"disabled, wrong password", [&] { signIn("dis@acme.com", "wrong-password"); }, code::kInvalidCredential},
      {"unknown refresh token", [&] { accounts.refresh("nonsense"); }, code::kInvalidToken},
      {"password change, old sign-in", [&] { run(accounts.updatePassword(stale, "another1")); },
       code::kRequiresRecentLogin},
      {"deletion, old sign-in", [&] { accounts.deleteSelf(stale); }, code::kRequiresRecentLogin},
      {"reset for a malformed address", [&] { run(accounts.sendPasswordReset("nope")); }, code::kInvalidEmail},
      {"unknown reset token", [&] { accounts.checkResetToken("nonsense"); }, code::kInvalidToken},
      {"operator: unknown uid", [&] { accounts.disable("no-such-uid"); }, code::kUserNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(codeOf(c.action), c.code) << c.what;

  // Wrong password and unknown address must not be told apart by their answer.
  auto messageOf = [&](const std::string& email) {
    try {
      signIn(email, "wrong-password");
    } catch (const cloud::Error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(messageOf("ann@acme.com"), messageOf("nobody@acme.com"));
}

TEST_F(AccountsTest, SignUpStoresTheAddressAsGivenAndFindsItInAnyCase) {
  Session s = signUp("Ann.Smith@Acme.com", "secret1");
  EXPECT_TRUE(std::regex_match(s.user.uid, std::regex("[A-Za-z0-9]{28}")));
  EXPECT_EQ(s.user.email, "Ann.Smith@Acme.com");
  // In seconds, unlike the microseconds of the clock.
  EXPECT_EQ(s.expiresIn, 3600);

  auto found = accounts.findByEmail("ann.smith@ACME.com");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->uid, s.user.uid);
  EXPECT_EQ(signIn("ANN.SMITH@acme.com", "secret1").user.uid, s.user.uid);

  Caller caller = callerOf(s);
  EXPECT_EQ(caller.uid, s.user.uid);
  EXPECT_EQ(caller.email, "Ann.Smith@Acme.com");
  EXPECT_EQ(caller.domain, "acme.com");
  EXPECT_EQ(caller.authTime.micros, clock.load());
  EXPECT_EQ(accounts.me(caller).email, "Ann.Smith@Acme.com");
  ASSERT_EQ(accounts.listAccounts().size(), 1u);
}

TEST_F(AccountsTest, ConcurrentSignUpsOfOneAddressMakeOneAccount) {
  boost::asio::io_context io;
  std::atomic<int> created{0}, refused{0}, deniedCompany{0};
  const char* spellings[] = {"race@acme.com", "RACE@acme.com", "Race@Acme.com", "race@ACME.COM"};
  for (int i = 0; i < 8; ++i) {
    // co_spawn just queues the work here, as no thread runs the context yet. All eight sign-ups
    // are therefore waiting when the threads start, and no thread returns early for want of work.
    // With i % 4 each spelling is used twice.
    boost::asio::co_spawn(io, accounts.signUp(spellings[i % 4], "secret1"), [&](std::exception_ptr e, Session) {
      if (!e) return void(++created);
      try {
        std::rethrow_exception(e);
      } catch (const cloud::Error& error) {
        // Once the first has its account, the others are sign-ups into a company that has one.
        if (error.code() == code::kEmailAlreadyInUse) ++refused;
        if (error.code() == code::kPermissionDenied) ++deniedCompany;
      }
    });
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  // Which of the two refusals a sign-up meets depends on timing, so just their sum is fixed: 8 - 1
  // = 7. An error with another code is counted nowhere and makes the sum too small.
  EXPECT_EQ(refused.load() + deniedCompany.load(), 7);
  EXPECT_EQ(accounts.listAccounts().size(), 1u);
}

TEST_F(AccountsTest, SignOutEndsOnlyThatSession) {
  signUp("ann@acme.com", "secret1");
  Session phone = signIn("ann@acme.com", "secret1");
  Session laptop = signIn("ann@acme.com", "secret1");
  ASSERT_TRUE(works(phone));  // now cached
  // Takes the id token alone, yet has to end the whole session: the cached id token and the
  // refresh token that belongs to it.
  accounts.signOut(phone.idToken);
  EXPECT_FALSE(works(phone));
  EXPECT_EQ(codeOf([&] { accounts.refresh(phone.refreshToken); }), code::kInvalidToken);
  EXPECT_TRUE(works(laptop));
  accounts.signOut("not-a-token");  // harmless
}

TEST_F(AccountsTest, RefreshRotatesBothTokens) {
  Session first = signUp("ann@acme.com", "secret1");
  Caller before = callerOf(first);
  // Time must pass before the refresh; otherwise a sign-in time wrongly renewed by it would equal
  // the old one and go unnoticed.
  advance(10 * kMinute);
  Session second = accounts.refresh(first.refreshToken);
  EXPECT_NE(second.idToken, first.idToken);
  EXPECT_NE(second.refreshToken, first.refreshToken);
  EXPECT_EQ(second.user.uid, first.user.uid);

  Caller after = callerOf(second);
  EXPECT_EQ(after.sessionId, before.sessionId);
  EXPECT_EQ(after.authTime, before.authTime);  // a refresh proves no password

  // Requests already on their way with the replaced id token still pass for a short while.
  EXPECT_TRUE(works(first));
  // One second past the grace period the replaced id token is refused, while the one that replaced
  // it has most of its lifetime left.
  advance(kRotationGrace + kSecond);
  EXPECT_FALSE(works(first));
  EXPECT_TRUE(works(second));
}

// Only a copy can use a replaced refresh token: the session ends for the copy and the original.
TEST_F(AccountsTest, AReusedRefreshTokenEndsItsSession) {
  Session first = signUp("ann@acme.com", "secret1");
  Session other = signIn("ann@acme.com", "secret1");
  Session second = accounts.refresh(first.refreshToken);
  // A second refresh makes the token reused below two generations old, so the session has to
  // remember more than the one it replaced last.
  Session third = accounts.refresh(second.refreshToken);
  ASSERT_TRUE(works(third));

  EXPECT_EQ(codeOf([&] { accounts.refresh(first.refreshToken); }), code::kInvalidToken);
  EXPECT_FALSE(works(third));
  EXPECT_EQ(codeOf([&] { accounts.refresh(third.refreshToken); }), code::kInvalidToken);
  EXPECT_TRUE(works(other));  // the account's other sessions stand
}

TEST_F(AccountsTest, TokensExpire) {
  Session s = signUp("ann@acme.com", "secret1");
  ASSERT_TRUE(works(s));
  // One second short of the lifetime the token passes. Two more seconds put it one second past the
  // end, where it is reported as expired rather than unknown.
  advance(kIdTokenLifetime - kSecond);
  EXPECT_TRUE(works(s));
  advance(2 * kSecond);
  EXPECT_EQ(codeOf([&] { accounts.authenticate(s.idToken); }), code::kExpiredToken);
  Session renewed = accounts.refresh(s.refreshToken);  // the refresh token outlives the id token
  EXPECT_TRUE(works(renewed));

  advance(kRefreshTokenLifetime + kSecond);
  // The refusal itself removes the session. That is why the same call gives expired-token the
  // first time and invalid-token the second.
  EXPECT_EQ(codeOf([&] { accounts.refresh(renewed.refreshToken); }), code::kExpiredToken);
  EXPECT_EQ(codeOf([&] { accounts.refresh(renewed.refreshToken); }), code::kInvalidToken);  // and it is gone
}

TEST_F(AccountsTest, SessionsSurviveARestart) {
  Session s = signUp("ann@acme.com", "secret1");
  // Opens the same database file a second time. The new Accounts shares no cache with the
  // fixture's, so the id token must be found through the store.
  SqliteAccountStore reopened(dir.path / "accounts.db");
  Accounts restarted(reopened, mailer, options());
  auto caller = restarted.authenticate(s.idToken);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->uid, s.user.uid);
  EXPECT_EQ(run(restarted.signIn("ann@acme.com", "secret1")).user.uid, s.user.uid);
}

TEST_F(AccountsTest, PasswordChangeEndsTheOtherSessions) {
  signUp("ann@acme.com", "secret1");
  Session here = signIn("ann@acme.com", "secret1");
  Session elsewhere = signIn("ann@acme.com", "secret1");
  // Authenticating once puts the session into the cache, so the check after the change also shows
  // that cached sessions are dropped.
  ASSERT_TRUE(works(elsewhere));

  Session changed = run(accounts.updatePassword(callerOf(here), "n3w-password"));
  EXPECT_TRUE(works(changed));
  EXPECT_FALSE(works(elsewhere));
  EXPECT_EQ(codeOf([&] { accounts.refresh(elsewhere.refreshToken); }), code::kInvalidToken);
  // here, changed and renewed are one session whose tokens were replaced twice, by the password
  // change and by this refresh. Reusing the oldest refresh token at the end therefore ends renewed
  // as well.
  Session renewed = accounts.refresh(changed.refreshToken);
  EXPECT_TRUE(works(renewed));

  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1"); }), code::kInvalidCredential);
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "n3w-password"); }), "ok");
  EXPECT_EQ(codeOf([&] { run(accounts.updatePassword(callerOf(renewed), "short")); }), code::kWeakPassword);
  // The change replaced this session's refresh token too: a copy of the old one ends it.
  EXPECT_EQ(codeOf([&] { accounts.refresh(here.refreshToken); }), code::kInvalidToken);
  EXPECT_FALSE(works(renewed));
}

TEST_F(AccountsTest, ReauthenticationRenewsTheSignInTime) {
  Session s = signUp("ann@acme.com", "secret1");
  advance(10 * kMinute);
  // Taken after ten minutes, this Caller still carries the sign-up time: using a session does not
  // count as proving the password.
  Caller old = callerOf(s);
  EXPECT_EQ(codeOf([&] { run(accounts.updatePassword(old, "another1")); }), code::kRequiresRecentLogin);
  EXPECT_EQ(codeOf([&] { run(accounts.reauthenticate(old, "wrong-password")); }), code::kInvalidCredential);

  Session fresh = run(accounts.reauthenticate(old, "secret1"));
  Caller renewed = callerOf(fresh);
  // The session goes on under its id; what changes is the time at which the password was last
  // proved, which updatePassword looks at.
  EXPECT_EQ(renewed.sessionId, old.sessionId);
  EXPECT_EQ(renewed.authTime.micros, clock.load());
  EXPECT_EQ(codeOf([&] { run(accounts.updatePassword(renewed, "another1")); }), "ok");
}

TEST_F(AccountsTest, DisablingStopsSessionsAndEnablingEndsThem) {
  Session s = signUp("ann@acme.com", "secret1");
  ASSERT_TRUE(works(s));
  accounts.disable(s.user.uid);
  EXPECT_FALSE(works(s));
  // While the account is disabled the refresh names the block. After enable the same token is
  // invalid, which tells a session that has ended from one that is merely held back.
  EXPECT_EQ(codeOf([&] { accounts.refresh(s.refreshToken); }), code::kUserDisabled);
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1"); }), code::kUserDisabled);
  EXPECT_TRUE(accounts.findByUid(s.user.uid)->disabled);

  // Enabled again: a fresh sign-in works, the sessions from before the block do not.
  accounts.enable(s.user.uid);
  EXPECT_TRUE(works(signIn("ann@acme.com", "secret1")));
  EXPECT_FALSE(works(s));
  EXPECT_EQ(codeOf([&] { accounts.refresh(s.refreshToken); }), code::kInvalidToken);
}

TEST_F(AccountsTest, DeletionRemovesTheAccountAndItsSessions) {
  Session s = signUp("ann@acme.com", "secret1");
  Session other = signIn("ann@acme.com", "secret1");
  ASSERT_TRUE(works(other));
  // Allowed without signing in again because the clock has not moved since the sign-up; the
  // deletion asks for a recent sign-in.
  accounts.deleteSelf(callerOf(s));
  EXPECT_FALSE(works(s));
  EXPECT_FALSE(works(other));
  EXPECT_FALSE(accounts.findByEmail("ann@acme.com"));
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1"); }), code::kInvalidCredential);
  EXPECT_EQ(codeOf([&] { accounts.deleteAccount(s.user.uid); }), code::kUserNotFound);
  // Ann was the company's one account, so a sign-up without a creator is possible again. The uid
  // must be new, or whatever was kept under the old one would pass to the new owner.
  EXPECT_NE(signUp("ann@acme.com", "secret1").user.uid, s.user.uid);
}

// Whoever guesses waits longer after each miss; the owner, signing in from elsewhere, does not.
TEST_F(AccountsTest, FailedSignInsSlowTheClientThatFailsNotTheOwner) {
  signUp("ann@acme.com", "secret1");
  for (const char* address : {"ann@acme.com", "ghost@acme.com"}) {  // unknown addresses alike
    SCOPED_TRACE(address);
    auto attempt = [&](const char* password, const char* client) {
      return codeOf([&] { signIn(address, password, client); });
    };
    // Five misses are answered as usual, and the wait starts after the fifth. Each address has its
    // own count, so the second round starts afresh although the client is the same.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("nope-nope", "10.0.0.9"), code::kInvalidCredential);
    EXPECT_EQ(attempt("secret1", "10.0.0.9"), code::kTooManyRequests);  // even the right password waits
    // The ghost has no account and so no password that could succeed; the owner's side can be
    // tried for ann alone.
    if (std::string(address) == "ann@acme.com") {
      EXPECT_EQ(attempt("secret1", "10.0.0.1"), "ok");
    }
    // 1 s after the fifth miss, then 2 s after the sixth.
    advance(kSecond);
    EXPECT_EQ(attempt("nope-nope", "10.0.0.9"), code::kInvalidCredential);
    advance(kSecond);
    // The sixth miss came one second ago and costs two, so this attempt is turned away. Another
    // second later the password is checked again and the seventh miss is answered as a miss.
    EXPECT_EQ(attempt("nope-nope", "10.0.0.9"), code::kTooManyRequests);
    advance(kSecond);
    EXPECT_EQ(attempt("nope-nope", "10.0.0.9"), code::kInvalidCredential);
  }
  // A success from the guessing client itself clears its wait.
  advance(4 * kSecond);
  // Ann's last miss lies 7 s back: 3 s passed in the ghost's round and 4 s just now. The client's
  // 7 + 7 = 14 misses stay below the 20 at which a client is limited over all addresses.
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1", "10.0.0.9"); }), "ok");
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "nope-nope", "10.0.0.9"); }), code::kInvalidCredential);
}

// Only a hundred consecutive failures, from whichever clients, lock an address, until its
// password is reset; a success before that starts the count again.
TEST_F(AccountsTest, OnlyAHundredConsecutiveFailuresLockAnAddress) {
  signUp("ann@acme.com", "secret1");
  int client = 0;
  auto fail = [&](int times) {
    for (int i = 0; i < times; ++i) {
      const std::string from = "10.1." + std::to_string(client / 4) + ".1";
      ++client;
      // A failed ASSERT leaves just this lambda, which must return void for it; the test itself
      // goes on.
      ASSERT_EQ(codeOf([&] { signIn("ann@acme.com", "nope-nope", from); }), code::kInvalidCredential) << i;
    }
  };
  fail(99);
  // Clears the 99 misses. If it did not, the batch of 100 below would meet the lock at its second
  // attempt.
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1", "10.0.0.1"); }), "ok");
  fail(100);
  for (const char* from : {"10.0.0.1", "10.0.0.2"})
    EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1", from); }), code::kTooManyRequests) << from;
  advance(24 * 60 * kMinute);
  // Even a whole day does not lift the lock, unlike a client's waiting time, which runs out.
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1", "10.0.0.1"); }), code::kTooManyRequests);

  run(accounts.sendPasswordReset("ann@acme.com"));
  // The reset mail still goes out for a locked address, and the new password clears the lock
  // without any waiting.
  run(accounts.resetPassword(resetTokenFromOutbox(), "brand-new"));
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "brand-new", "10.0.0.1"); }), "ok");
}

TEST_F(AccountsTest, OneClientFailingOnManyAddressesIsLimited) {
  // Ann never fails here, so the refusal below can come from the client's count alone.
  signUp("ann@acme.com", "secret1");
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(codeOf([&] { signIn("user" + std::to_string(i) + "@acme.com", "guess-guess", "10.0.0.1"); }),
              code::kInvalidCredential);
  // Twenty addresses failed once each, so none reached the five misses that start its own wait.
  // What is refused is the client, even for another address with the right password.
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1", "10.0.0.1"); }), code::kTooManyRequests);
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1", "10.0.0.2"); }), "ok");
  // The clock stood still during the misses, so all twenty are equally old and fall out of the
  // count together.
  advance(15 * kMinute + kSecond);
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1", "10.0.0.1"); }), "ok");
}

TEST_F(AccountsTest, ResetMailIsOnlySentToRealAccountsButAlwaysAnswered) {
  signUp("ann@acme.com", "secret1");
  const auto mailed = outbox().size();  // the verification mail of the company's first account
  run(accounts.sendPasswordReset("nobody@acme.com"));
  EXPECT_EQ(outbox().size(), mailed);
  run(accounts.sendPasswordReset("ANN@acme.com"));
  ASSERT_EQ(outbox().size(), mailed + 1);

  std::string mail = readFile(outbox().back());
  EXPECT_NE(mail.find("\r\nTo: ann@acme.com\r\n"), std::string::npos);
  EXPECT_NE(mail.find("\r\nSubject: Reset your password for Kovrel\r\n"), std::string::npos);
  EXPECT_NE(mail.find("multipart/alternative"), std::string::npos);
  EXPECT_NE(mail.find("text/html; charset=utf-8"), std::string::npos);
  EXPECT_FALSE(resetTokenFromOutbox().empty());

  // Requests for one address are limited whether or not it has an account.
  for (int i = 0; i < 4; ++i) run(accounts.sendPasswordReset("nobody@acme.com"));
  // The request at the start of the test and the four above make five for this address; the sixth
  // is refused.
  EXPECT_EQ(codeOf([&] { run(accounts.sendPasswordReset("nobody@acme.com")); }), code::kTooManyRequests);
  // Links start only with an http(s) origin that cannot put markup into a mail.
  for (const char* base : {"http://x\"><script>", "javascript:alert(1)", "http://a b", ""})
    EXPECT_EQ(codeOf([&] { accounts.setLinkBase(base); }), code::kInvalidArgument) << base;
}

TEST_F(AccountsTest, AFailedResetMailIsAnErrorAndLeavesNoUsableToken) {
  signUp("ann@acme.com", "secret1");
  FailingMailer failing;
  // Shares the store with the fixture's accounts, so ann exists here too; just the mailer differs.
  Accounts withoutMail(store, failing, options());
  EXPECT_EQ(codeOf([&] { run(withoutMail.sendPasswordReset("ann@acme.com")); }),
            code::kUnavailable);
  std::smatch m;
  // The token is read from the mail that could not be sent. Had it stayed in the store, the check
  // below would accept it.
  ASSERT_TRUE(std::regex_search(failing.seen, m, std::regex(R"(token=([A-Za-z0-9_-]{43}))")));
  EXPECT_EQ(codeOf([&] { withoutMail.checkResetToken(m[1]); }), code::kInvalidToken);
}

TEST_F(AccountsTest, ResetTokensAreSingleUseAndExpire) {
  Session old = signUp("ann@acme.com", "secret1");
  run(accounts.sendPasswordReset("ann@acme.com"));
  std::string token = resetTokenFromOutbox();
  // A password that is refused must leave the token usable, or the next line would fail with
  // invalid-token.
  EXPECT_EQ(codeOf([&] { run(accounts.resetPassword(token, "short")); }), code::kWeakPassword);
  EXPECT_EQ(codeOf([&] { run(accounts.resetPassword(token, "brand-new")); }), "ok");
  EXPECT_FALSE(works(old));
  EXPECT_EQ(codeOf([&] { run(accounts.resetPassword(token, "again-new")); }), code::kInvalidToken);

  run(accounts.sendPasswordReset("ann@acme.com"));
  std::string late = resetTokenFromOutbox();
  // Makes sure a second mail was read. With the spent token the checks below would give
  // invalid-token instead of expired-token.
  ASSERT_NE(late, token);
  advance(kResetTokenLifetime + kSecond);
  // Checking an expired token does not remove it, so resetPassword reports it as expired too. An
  // expired refresh token differs: it is gone after the first refusal.
  EXPECT_EQ(codeOf([&] { accounts.checkResetToken(late); }), code::kExpiredToken);
  EXPECT_EQ(codeOf([&] { run(accounts.resetPassword(late, "brand-new2")); }), code::kExpiredToken);
  // The password from the first reset still works, so the late attempt changed nothing.
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "brand-new"); }), "ok");
}

// A company's first account proves its address once, by the newest link it was mailed.
TEST_F(AccountsTest, TheFirstAccountOfACompanyProvesItsAddressByItsNewestLink) {
  Session ann = signUp("ann@acme.com", "secret1");
  EXPECT_FALSE(ann.user.emailVerified);
  EXPECT_FALSE(callerOf(ann).emailVerified);
  const std::string first = tokenFromOutbox("verify");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(readFile(outbox().back()).find("Subject: Verify your e-mail address for Kovrel"), std::string::npos);

  run(accounts.sendVerification(callerOf(ann)));
  const std::string second = tokenFromOutbox("verify");
  // Both mails link to the same page, so a different token is what shows that a newer mail was
  // found.
  ASSERT_NE(second, first);
  EXPECT_EQ(codeOf([&] { accounts.checkVerifyToken(first); }), code::kInvalidToken);  // voided by the newer mail
  EXPECT_EQ(codeOf([&] { accounts.checkResetToken(second); }), code::kInvalidToken);  // not a reset link

  EXPECT_EQ(accounts.verifyEmail(second).email, "ann@acme.com");
  EXPECT_TRUE(callerOf(ann).emailVerified);  // at once, not after the cache's time
  EXPECT_EQ(codeOf([&] { accounts.verifyEmail(second); }), code::kInvalidToken);
  const auto mailed = outbox().size();
  // Asking again once the address is proved is no error; it simply sends no mail.
  run(accounts.sendVerification(callerOf(ann)));
  EXPECT_EQ(outbox().size(), mailed);  // nothing left to prove

  // Colleagues are vouched for by their administrator.
  companies.administrators.insert("acme.com/" + ann.user.uid);
  // Made by an administrator, the new account counts as verified from the start, and the unchanged
  // number of mails confirms that no link was sent.
  EXPECT_TRUE(signUp("bob@acme.com", "secret2", callerOf(ann)).user.emailVerified);
  EXPECT_EQ(outbox().size(), mailed);
}

TEST_F(AccountsTest, ARegistrationLeftUnprovedForAWeekFreesItsCompany) {
  Session ann = signUp("ann@acme.com", "secret1");
  const std::string link = tokenFromOutbox("verify");
  Session kept = signUp("kim@beta.com", "secret1");
  // Kim's company is as old as ann's but proved, so it shows that freeing goes by the missing
  // proof and not by age alone.
  accounts.verify(kept.user.uid);
  advance(kVerificationLifetime - kSecond);
  EXPECT_EQ(run(accounts.freeExpiredRegistrations()), 0);
  // Renews the session just before the deadline. When it stops working two seconds later, the
  // cause is the registration and not the age of its tokens.
  Session renewed = accounts.refresh(ann.refreshToken);

  advance(2 * kSecond);
  // The account is refused as soon as its time is up, even though freeExpiredRegistrations has not
  // removed it yet.
  EXPECT_FALSE(works(renewed));
  EXPECT_EQ(codeOf([&] { accounts.checkVerifyToken(link); }), code::kExpiredToken);
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1"); }), code::kInvalidCredential);
  // Returns how many registrations were freed: one here, and none a second before the deadline.
  EXPECT_EQ(run(accounts.freeExpiredRegistrations()), 1);
  EXPECT_EQ(companies.removed, std::vector<std::string>{"acme.com/" + ann.user.uid + " with rules"});
  EXPECT_FALSE(accounts.findByEmail("ann@acme.com"));
  EXPECT_TRUE(accounts.findByEmail("kim@beta.com"));

  // The company is free: someone else registers it, as its first account.
  EXPECT_FALSE(signUp("eve@acme.com", "secret1").user.emailVerified);
}

TEST(ResetForm, ParsesUrlEncodedBodies) {
  using Fields = std::map<std::string, std::string>;
  // The body has to be split at '&' and '=' before it is decoded. "p+q%26r%3D" becomes "p q&r=";
  // decoded first, its '&' would cut the password in two.
  EXPECT_EQ(parseForm("token=a%2Bb_c-d&password=p+q%26r%3D"), (Fields{{"token", "a+b_c-d"}, {"password", "p q&r="}}));
  EXPECT_EQ(parseForm("password=%C3%A9t%C3%A9&token="), (Fields{{"password", "été"}, {"token", ""}}));
  // The empty piece between the two '&' is skipped, and a name without '=' gets an empty value.
  EXPECT_EQ(parseForm("flag&&x=1"), (Fields{{"flag", ""}, {"x", "1"}}));
  EXPECT_EQ(parseForm(""), Fields{});
  // An escape that is cut short or not hexadecimal is refused, and so is a repeated name, where
  // either value could be meant.
  for (const char* bad : {"password=%", "password=%4", "password=%zz", "token=a&token=b"})
    EXPECT_EQ(codeOf([&] { parseForm(bad); }), code::kInvalidArgument) << bad;
}

TEST(ResetForm, EscapesWhatItShows) {
  // The first argument ends up inside a quoted attribute, so its '"' must become &quot; or it
  // would close the value early. The second must not reach the page as markup either.
  std::string page = resetFormPage("\"><script>alert(1)</script>", "<b>bad</b>");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<b>bad"), std::string::npos);
  EXPECT_NE(page.find("value=\"&quot;&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos);  // nothing is loaded from anywhere
}

// The routes, called in-process the way the transport calls them.
class AccountRoutesTest : public AccountsTest {
 protected:
  AccountRoutesTest() {
    // The base fixture is complete by now, so the routes can refer to accounts. The router belongs
    // to the derived class and is destroyed first, which keeps that reference valid throughout.
    registerAccountRoutes(router, accounts);
    router.setAuthenticator([this](const std::string& token) { return accounts.authenticate(token); });
  }

  // Prepares the request by hand: it sets the caller from the bearer token, cuts the query off the
  // path and splits it at the first '='. One name=value pair is enough for "/reset?token=...". An
  // expired token makes authenticate throw here, before the route is reached.
  http::Response call(Method method, const std::string& path, const std::string& body = {},
                      const std::string& idToken = {}) {
    http::Request request = testing::makeRequest(method, path, body);
    request.remoteAddress = "127.0.0.1";
    if (!idToken.empty()) {
      request.headers["authorization"] = "Bearer " + idToken;
      request.caller = accounts.authenticate(idToken);
    }
    auto query = path.find('?');
    if (query != std::string::npos) {
      request.path = path.substr(0, query);
      std::string text = path.substr(query + 1);
      auto eq = text.find('=');
      request.query[text.substr(0, eq)] = text.substr(eq + 1);
    }
    auto match = router.find(method, request.path);
    EXPECT_TRUE(match.handler) << path;
    if (match.handler) {
      // Ties the two together: a route marked open is called without a token and any other with
      // one. A route registered with the wrong mark fails in whichever test calls it.
      EXPECT_EQ(match.options->open, idToken.empty()) << path;
    }
    return testing::callRoute(router, std::move(request));
  }
  // Separate from call because the reset page takes a form: it sets the content type without which
  // the route answers 400.
  http::Response postForm(const std::string& body) {
    http::Request request = testing::makeRequest(Method::Post, "/reset", body);
    request.headers["content-type"] = "application/x-www-form-urlencoded";
    return testing::callRoute(router, std::move(request));
  }
  static std::string errorCodeOf(const http::Response& response) {
    return testing::bodyOf(response)["error"]["code"].get<std::string>();
  }

  http::Router router;
};

TEST_F(AccountRoutesTest, SessionsOverTheRoutes) {
  auto up = call(Method::Post, "/v1/accounts:signUp", R"({"email": "ann@acme.com", "password": "secret1"})");
  ASSERT_EQ(up.status, 200) << up.body;
  auto session = testing::bodyOf(up);
  EXPECT_EQ(session["user"]["email"], "ann@acme.com");
  EXPECT_EQ(session["user"]["displayName"], "");
  EXPECT_EQ(session["user"]["disabled"], false);
  EXPECT_EQ(session["user"]["emailVerified"], false);
  EXPECT_EQ(session["expiresIn"], 3600);
  std::string idToken = session["idToken"];

  auto me = call(Method::Get, "/v1/accounts:me", "", idToken);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(testing::bodyOf(me)["uid"], session["user"]["uid"]);

  auto refreshed = call(Method::Post, "/v1/accounts:refresh",
                        nlohmann::json{{"refreshToken", session["refreshToken"]}}.dump());
  ASSERT_EQ(refreshed.status, 200);
  // From here the id token of each answer goes into the next call, since refresh, reauthentication
  // and a password change each hand out new ones.
  std::string newIdToken = testing::bodyOf(refreshed)["idToken"];

  auto reauth = call(Method::Post, "/v1/accounts:reauthenticate", R"({"password": "secret1"})", newIdToken);
  ASSERT_EQ(reauth.status, 200) << reauth.body;
  std::string reauthToken = testing::bodyOf(reauth)["idToken"];
  auto changed = call(Method::Post, "/v1/accounts:updatePassword", R"({"password": "secret2"})", reauthToken);
  ASSERT_EQ(changed.status, 200) << changed.body;
  std::string latest = testing::bodyOf(changed)["idToken"];

  auto out = call(Method::Post, "/v1/accounts:signOut", "", latest);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{}");
  // Here authenticate returns no value instead of throwing, which is how a signed-out token shows.
  EXPECT_FALSE(accounts.authenticate(latest));

  auto in = call(Method::Post, "/v1/accounts:signIn", R"({"email": "ann@acme.com", "password": "secret2"})");
  ASSERT_EQ(in.status, 200);
  auto gone = call(Method::Post, "/v1/accounts:delete", "", testing::bodyOf(in)["idToken"]);
  EXPECT_EQ(gone.status, 200);
  EXPECT_TRUE(accounts.listAccounts().empty());
}

TEST_F(AccountRoutesTest, RefusalsHaveTheirStatusAndErrorBody) {
  // Gives acme.com its first account. Without it the sign-up with a good password below would
  // succeed instead of meeting 403.
  call(Method::Post, "/v1/accounts:signUp", R"({"email": "ann@acme.com", "password": "secret1"})");
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* code;
  };
  // A missing address counts as an invalid one, while a missing refresh token and a password given
  // as a number are invalid arguments. So are a body that is valid JSON but no object and one that
  // is cut short.
  std::vector<Case> cases = {
      {"/v1/accounts:signUp", R"({"email": "bad", "password": "secret1"})", 400, code::kInvalidEmail},
      {"/v1/accounts:signUp", R"({"password": "secret1"})", 400, code::kInvalidEmail},
      {"/v1/accounts:signUp", R"({"email": "x@acme.com", "password": 123456})", 400, code::kInvalidArgument},
      {"/v1/accounts:signUp", R"({"email": "x@acme.com", "password": "12345"})", 400, code::kWeakPassword},
      // A stranger learns nothing of which addresses a registered company has.
      {"/v1/accounts:signUp", R"({"email": "Ann@acme.com", "password": "secret1"})", 403, code::kPermissionDenied},
      {"/v1/accounts:signUp", R"([1, 2])", 400, code::kInvalidArgument},
      {"/v1/accounts:signUp", R"({"email": )", 400, code::kInvalidArgument},
      {"/v1/accounts:signIn", R"({"email": "ann@acme.com", "password": "wrong-one"})", 401, code::kInvalidCredential},
      {"/v1/accounts:signIn", R"({"email": "who@acme.com", "password": "wrong-one"})", 401, code::kInvalidCredential},
      {"/v1/accounts:refresh", R"({"refreshToken": "nonsense"})", 401, code::kInvalidToken},
      {"/v1/accounts:refresh", R"({})", 400, code::kInvalidArgument},
      {"/v1/accounts:sendPasswordReset", R"({"email": "bad"})", 400, code::kInvalidEmail},
  };
  for (const auto& c : cases) {
    auto response = call(Method::Post, c.path, c.body);
    EXPECT_EQ(response.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(errorCodeOf(response), c.code) << c.path << " " << c.body;
    EXPECT_FALSE(testing::bodyOf(response)["error"]["message"].get<std::string>().empty());
  }
  auto unknown = call(Method::Post, "/v1/accounts:sendPasswordReset", R"({"email": "who@acme.com"})");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "{}");
}

TEST_F(AccountRoutesTest, ResetFlowThroughTheOutboxAndThePages) {
  Session old = signUp("ann@acme.com", "secret1");
  ASSERT_EQ(call(Method::Post, "/v1/accounts:sendPasswordReset", R"({"email": "ann@acme.com"})").status, 200);
  std::string token = resetTokenFromOutbox();
  ASSERT_FALSE(token.empty());

  auto form = call(Method::Get, "/reset?token=" + token);
  ASSERT_EQ(form.status, 200);
  EXPECT_EQ(form.contentType, "text/html; charset=utf-8");
  EXPECT_NE(form.body.find("<form method=\"post\" action=\"/reset\">"), std::string::npos);
  EXPECT_NE(form.body.find("name=\"token\" value=\"" + token + "\""), std::string::npos);
  auto header = [](const http::Response& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return std::string();
  };
  // The token stands in the page's address and in its form. no-store keeps the page out of caches,
  // and no-referrer keeps the address from being passed on to another site.
  EXPECT_EQ(header(form, "Cache-Control"), "no-store");
  EXPECT_EQ(header(form, "Referrer-Policy"), "no-referrer");

  auto weak = postForm("token=" + token + "&password=abc");
  EXPECT_EQ(weak.status, 400);
  EXPECT_NE(weak.body.find("at least 6 characters"), std::string::npos);
  EXPECT_NE(weak.body.find("value=\"" + token + "\""), std::string::npos);  // the form again

  // "%C3%AA" is "ê" in UTF-8 and '+' a space, so the password becomes "nêw pass", as the sign-in
  // below writes it.
  auto done = postForm("token=" + token + "&password=n%C3%AAw+pass");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("Password changed"), std::string::npos);
  EXPECT_FALSE(works(old));
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "secret1"); }), code::kInvalidCredential);
  EXPECT_EQ(codeOf([&] { signIn("ann@acme.com", "nêw pass"); }), "ok");

  auto again = postForm("token=" + token + "&password=another-one");
  EXPECT_EQ(again.status, 401);
  EXPECT_NE(again.body.find("already been used"), std::string::npos);
  EXPECT_EQ(again.body.find("<form"), std::string::npos);
  // Opening the link again is refused too, so a used link does not show a form that could not
  // succeed.
  EXPECT_EQ(call(Method::Get, "/reset?token=" + token).status, 401);

  call(Method::Post, "/v1/accounts:sendPasswordReset", R"({"email": "ann@acme.com"})");
  std::string late = resetTokenFromOutbox();
  // Just over the hour that a reset link lasts. The page then says so, unlike the one for a used
  // link.
  advance(61 * kMinute);
  auto expired = call(Method::Get, "/reset?token=" + late);
  EXPECT_EQ(expired.status, 401);
  EXPECT_NE(expired.body.find("expired"), std::string::npos);

  // A missing token is answered with the same status as an unknown one, not as a malformed
  // request.
  EXPECT_EQ(call(Method::Get, "/reset").status, 401);
  http::Request json = testing::makeRequest(Method::Post, "/reset", R"({"token": "x"})");
  json.headers["content-type"] = "application/json";
  EXPECT_EQ(testing::callRoute(router, std::move(json)).status, 400);
  // A broken escape is the client's mistake and has to come back as 400, so the error thrown by
  // parseForm must be turned into an answer.
  EXPECT_EQ(postForm("token=%zz&password=whatever").status, 400);
}

}  // namespace
}  // namespace kovrel::server::accounts
