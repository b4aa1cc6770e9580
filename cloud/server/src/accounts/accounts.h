#pragma once

// The accounts service: sign-up, sign-in, sessions, password changes and resets, and the
// operators' account commands.
//
// What always holds:
// - The store keeps hashes of tokens only; tokens, passwords and hashes are never logged.
// - A session's tokens work only while its row exists and its account exists and is enabled.
//   Every operation that ends sessions (sign-out, disable, delete, password change or reset)
//   deletes the rows first and then calls forget...(), which drops the matching cache entries and
//   bumps _cacheGeneration; authenticate() caches what it read from the store only if no
//   invalidation happened since it began reading, so a stale session is never put back.
// - Cache entries live at most kCacheTtl, so sessions ended by another process (sharing the store)
//   stop working here within that time.
// - Password hashing and mail run on _workers, never on the caller's (io) threads; the coroutines
//   resume on the caller's executor afterwards.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/account_store.h"
#include "accounts/passwords.h"
#include "accounts/throttle.h"
#include "common/caller.h"
#include "mail/mailer.h"

namespace kovrel::server::accounts {

inline constexpr std::int64_t kSecond = 1'000'000;  // microseconds
inline constexpr std::int64_t kIdTokenLifetime = 3600 * kSecond;
inline constexpr std::int64_t kRefreshTokenLifetime = 30LL * 24 * 3600 * kSecond;
inline constexpr std::int64_t kResetTokenLifetime = 3600 * kSecond;
inline constexpr std::int64_t kRecentLogin = 5 * 60 * kSecond;
// How long an id token replaced by a refresh keeps working, for requests already under way.
inline constexpr std::int64_t kRotationGrace = 60 * kSecond;
inline constexpr std::int64_t kCacheTtl = 30 * kSecond;
inline constexpr std::size_t kUidLength = 28;
inline constexpr std::size_t kSessionsPerAccount = 50;

inline constexpr const char* kResetSubject = "Reset your password for Kovrel";

struct AccountUser {
  std::string uid;
  std::string email;
  std::string displayName;
  bool disabled = false;
  std::int64_t created = 0;  // microseconds since the epoch
};

struct Session {
  AccountUser user;
  std::string idToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;  // seconds until the id token expires
};

struct AccountsOptions {
  PasswordLimits passwordLimits = PasswordLimits::interactive();
  ThrottleLimits throttle;
  // Microseconds since the epoch; the system clock when empty. Tests drive their own.
  std::function<std::int64_t()> clock;
  // Threads for password hashing and sending mail.
  std::size_t workerThreads = 3;
  // When set ("https://chat.example.com"), reset links use it instead of the address the request
  // came to, so a forged Host header cannot redirect a reset link.
  std::string publicUrl;
};

// `base` as the origin of mailed links: an http(s) address without a trailing "/" and without
// anything that could break out of an attribute or a line. Throws cloud::Error(invalid-argument).
std::string checkedLinkBase(std::string base);

class Accounts {
 public:
  Accounts(AccountStore& store, mail::Mailer& mailer, AccountsOptions options = {});
  ~Accounts();

  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // Creates the account and signs it in.
  boost::asio::awaitable<Session> signUp(std::string email, std::string password);
  // `clientAddress` is the peer's IP address, for the per-client limit (empty: not limited).
  boost::asio::awaitable<Session> signIn(std::string email, std::string password, std::string clientAddress = {});
  // A new id token and a new refresh token; the old refresh token stops working.
  Session refresh(const std::string& refreshToken);
  // Ends the session of this id token (unknown tokens are ignored).
  void signOut(const std::string& idToken);
  AccountUser me(const Caller& caller);
  // Proves the password again: the session gets new tokens and a fresh sign-in time.
  boost::asio::awaitable<Session> reauthenticate(Caller caller, std::string password, std::string clientAddress = {});
  // Needs a sign-in within kRecentLogin. Ends the account's other sessions; this session gets
  // new tokens.
  boost::asio::awaitable<Session> updatePassword(Caller caller, std::string newPassword);
  // Needs a sign-in within kRecentLogin.
  void deleteSelf(const Caller& caller);

  // Operators and functions. Throw cloud::Error(user-not-found) for an unknown uid.
  void deleteAccount(const std::string& uid);
  void disable(const std::string& uid);
  void enable(const std::string& uid);
  std::optional<AccountUser> findByEmail(const std::string& email);
  std::optional<AccountUser> findByUid(const std::string& uid);
  std::vector<AccountUser> listAccounts();

  // Mails a reset link <baseUrl>/reset?token=... to the account of this address (publicUrl
  // replaces baseUrl when set). For an address without an account, or of a disabled one, it does
  // nothing and succeeds all the same. A failed send throws cloud::Error(unavailable).
  boost::asio::awaitable<void> sendPasswordReset(std::string email, std::string baseUrl);
  // A one-time token for the reset page (/reset?token=...) that sets the password of the account
  // `uid`, valid for `lifetime` microseconds: the welcome mail of an account that its
  // administrator made. Throws cloud::Error(user-not-found) for an unknown uid.
  std::string newPasswordToken(const std::string& uid, std::int64_t lifetime);
  // Voids such a token (a newer mail replaces it, or its mail was never sent).
  void voidPasswordToken(const std::string& token);

  // Throws cloud::Error(invalid-token or expired-token) unless the reset token can be used.
  void checkResetToken(const std::string& token);
  // Sets the password, uses up the token and ends every session of the account.
  boost::asio::awaitable<void> resetPassword(std::string token, std::string newPassword);

  // The caller behind a valid id token, or nullopt. Cheap on a cache hit; safe on any thread.
  std::optional<Caller> authenticate(const std::string& idToken);

 private:
  struct CachedCaller {
    Caller caller;
    std::int64_t validUntil;
  };

  std::int64_t now() const;
  void requireRecentLogin(const Caller& caller) const;
  AccountRecord requireAccount(const std::string& uid);
  Session startSession(const AccountRecord& account);
  Session rotate(const SessionRecord& session, const AccountRecord& account, std::optional<std::int64_t> authTime);
  void purgeExpiredNowAndThen();

  // Runs `work` on the worker pool and resumes on the caller's executor. (A std::function rather
  // than a template: GCC 12 relocates a closure passed by value to a coroutine bitwise, which
  // breaks the strings it captured.)
  template <typename T>
  boost::asio::awaitable<T> onWorkers(std::function<T()> work);
  boost::asio::awaitable<std::string> hashPassword(std::string password);
  boost::asio::awaitable<bool> verifyPassword(std::string hash, std::string password);
  boost::asio::awaitable<void> sendMail(mail::MailMessage message);

  void forgetSession(const std::string& sessionId);
  void forgetAccount(const std::string& uid);

  AccountStore& _store;
  mail::Mailer& _mailer;
  AccountsOptions _options;
  PasswordHasher _hasher;
  // Verified when an address has no account, so that both answers take the same time.
  std::string _dummyHash;
  SignInThrottle _throttle;
  boost::asio::thread_pool _workers;

  std::mutex _cacheMutex;
  std::unordered_map<std::string, CachedCaller> _cache;  // by id token hash
  std::uint64_t _cacheGeneration = 0;

  std::mutex _purgeMutex;
  std::int64_t _lastPurge = 0;
};

}  // namespace kovrel::server::accounts
