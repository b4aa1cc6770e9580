/*
 * Manages password accounts from sign-up to removal: sessions, mailed reset and verification
 * links, and administrative changes. Requests are checked against the throttle and the stored
 * records, while password hashing and mail sending run on a worker pool so that the calling
 * coroutine only waits. The store receives hashes of tokens; the plain tokens are handed out once,
 * to the client or in a mail. authenticate() keeps a cache of callers in front of the store, so
 * code that ends a session or changes an account must write the store before it drops the cached
 * callers, and tell the watch after that.
 */
#include "accounts/accounts.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>

#include "accounts/reset_pages.h"
#include "accounts/tokens.h"
#include "accounts/validation.h"
#include "kovrel/cloud/company.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server::accounts {
namespace {

namespace asio = boost::asio;
namespace code = cloud::code;

// Tokens are 43 characters; anything much longer is not one of ours and is not even hashed.
constexpr std::size_t kMaxTokenLength = 128;
constexpr std::size_t kSessionIdLength = 20;
constexpr std::size_t kMaxCachedCallers = 100'000;
constexpr std::int64_t kPurgeInterval = 3600 * kSecond;

// Messages for people; the codes are what programs look at.
constexpr const char* kBadEmail = "The email address is badly formatted.";
constexpr const char* kEmailInUse = "The email address is already in use by another account.";
constexpr const char* kWeakPassword = "The password must be at least 6 characters long.";
constexpr const char* kLongPassword = "The password must be at most 1024 bytes long.";
// Used alike for an unknown address, a wrong password and a registration that ran out of time, so
// the answer does not tell them apart.
constexpr const char* kBadCredential = "The email address or password is incorrect.";
constexpr const char* kDisabled = "This account has been disabled by an administrator.";
constexpr const char* kNoAccount = "There is no account with this identifier.";
constexpr const char* kNeedsRecentLogin =
    "This operation is sensitive and requires a recent sign-in. Sign in again before retrying this request.";
constexpr const char* kBadRefreshToken = "The refresh token is invalid or has been revoked. Sign in again.";
constexpr const char* kExpiredRefreshToken = "The refresh token has expired. Sign in again.";
constexpr const char* kSessionEnded = "This session has ended. Sign in again.";
constexpr const char* kBadResetToken = "This password reset link is invalid or has already been used.";
constexpr const char* kExpiredResetToken = "This password reset link has expired.";
constexpr const char* kBadVerifyToken = "This verification link is invalid or has already been used.";
constexpr const char* kExpiredVerifyToken = "This verification link has expired.";
constexpr const char* kExpiredIdToken = "The session token has expired. Refresh the session.";
constexpr const char* kReusedRefreshToken =
    "This refresh token was used before. The session has been ended to protect the account; sign in again.";
constexpr const char* kCompanyRegistered =
    "This company is registered. Its administrator creates the accounts of its people.";
constexpr const char* kUserLimitReached = "The company has as many accounts as its plan allows.";
// The registration's max_user_allowed.
constexpr std::int64_t kDefaultUserLimit = 10;
constexpr const char* kNoLinkBase = "The server has no address for links in mails.";

// Microseconds since the Unix epoch. A clock given in the options must count in the same unit,
// because lifetimes are added to its value and the sums are stored.
std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The upper limit counts bytes, which bounds what is counted and hashed afterwards; the lower one
// counts code points, so three two-byte letters are 3 characters here and not 6.
void checkNewPassword(const std::string& password) {
  if (password.size() > kMaxPasswordBytes) throw cloud::Error(code::kInvalidArgument, kLongPassword);
  if (codePointCount(password) < kMinPasswordCodePoints) throw cloud::Error(code::kWeakPassword, kWeakPassword);
}

// Copies only the fields that may leave this class; the password hash stays behind in the record.
AccountUser userOf(const AccountRecord& account) {
  return AccountUser{account.uid,      account.email,         account.displayName,
                     account.disabled, account.emailVerified, account.created};
}

}  // namespace

std::string checkedLinkBase(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  bool ok = base.starts_with("http://") || base.starts_with("https://");
  // The base ends up in the text and the HTML of mails. Spaces, control characters, non-ASCII
  // bytes, quotes, angle brackets, backslashes and backticks are not escaped here; one of them
  // refuses the whole address.
  for (unsigned char c : base)
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`') ok = false;
  if (!ok) throw cloud::Error(code::kInvalidArgument, "A link in a mail needs an http(s) address: " + base);
  return base;
}

namespace {

// Takes the function by value, so it lives in this coroutine's frame until the work has returned.
template <typename T>
asio::awaitable<T> runWork(std::function<T()> work) {
  co_return work();
}

}  // namespace

// Members are initialized in the order the class declares them, not in the order written here.
// _options has to be declared before _hasher, and _hasher before _dummyHash, since each is built
// from the one before. The dummy hash comes from a random token with the same limits as real
// hashes, so verifying against it costs signIn() the same.
Accounts::Accounts(AccountStore& store, mail::Mailer& mailer, AccountsOptions options)
    : _store(store),
      _mailer(mailer),
      _options(std::move(options)),
      _hasher(_options.passwordLimits),
      _dummyHash(_hasher.hash(newToken())),
      _throttle(_options.throttle),
      _watch([this] { return now(); }),
      _workers(std::max<std::size_t>(1, _options.workerThreads)) {
  // A malformed base makes construction fail. An empty one is accepted: the mail methods then
  // answer kUnavailable until setLinkBase() is called.
  if (!_options.linkBase.empty()) setLinkBase(_options.linkBase);
}

// Queued work uses _hasher and _mailer through this object. Joining in the body lets it finish
// while the members still exist.
Accounts::~Accounts() { _workers.join(); }

std::int64_t Accounts::now() const { return _options.clock ? _options.clock() : systemNow(); }

// Runs the work on a pool thread and gives its result to the awaiting coroutine. An exception from
// the work is rethrown at the co_await, which is how a failed mail reaches its caller.
template <typename T>
asio::awaitable<T> Accounts::onWorkers(std::function<T()> work) {
  // co_spawn completes through the awaiting coroutine's executor, so we resume where we were.
  co_return co_await asio::co_spawn(_workers, runWork<T>(std::move(work)), asio::use_awaitable);
}

// The work refers to this coroutine's own parameters, which live until the work is done.
asio::awaitable<std::string> Accounts::hashPassword(std::string password) {
  std::function<std::string()> work = [this, &password] { return _hasher.hash(password); };
  co_return co_await onWorkers(std::move(work));
}

asio::awaitable<bool> Accounts::verifyPassword(std::string hash, std::string password) {
  std::function<bool()> work = [this, &hash, &password] { return _hasher.verify(hash, password); };
  co_return co_await onWorkers(std::move(work));
}

// Takes the message by value, because the work refers to it while this coroutine is suspended. An
// exception from the mailer passes through, and the callers rely on that to take back the token
// they stored for the link.
asio::awaitable<void> Accounts::sendMail(mail::MailMessage message) {
  std::function<bool()> work = [this, &message] {
    _mailer.send(message);
    return true;
  };
  co_await onWorkers(std::move(work));
}

// Measures from the last time the password was given, not from the last refresh: refresh() passes
// no new time to rotate(), reauthenticate() does. An age of exactly kRecentLogin still passes.
void Accounts::requireRecentLogin(const Caller& caller) const {
  if (now() - caller.authTime.micros > kRecentLogin) throw cloud::Error(code::kRequiresRecentLogin, kNeedsRecentLogin);
}

// A registration whose time is up counts as gone for signIn(), refresh() and authenticate() even
// before freeExpiredRegistrations() has removed it. The exact end of the lifetime already counts
// as expired; a verified address does not expire.
bool Accounts::expiredRegistration(const AccountRecord& account) const {
  return !account.emailVerified && account.created + kVerificationLifetime <= now();
}

// Strangers, people of other companies and colleagues without the role get the same refusal; only
// the company's own administrator gets far enough to be told to verify the address first. Without
// _options.companies nobody passes.
void Accounts::requireAdministrator(const std::optional<Caller>& creator, const std::string& root) {
  if (!creator || creator->domain != root || !_options.companies ||
      !_options.companies->isAdministrator(root, creator->uid)) {
    throw cloud::Error(code::kPermissionDenied, kCompanyRegistered);
  }
  if (!creator->emailVerified) throw cloud::Error(code::kFailedPrecondition, kVerifyFirst);
  if (now() - creator->authTime.micros > kRecentLogin) throw cloud::Error(code::kPermissionDenied, kCompanyRegistered);
}

// The check comes before the lock and the assignment, so a bad address throws and leaves the old
// base in use. The lock lets the base change while requests read it.
void Accounts::setLinkBase(std::string base) {
  std::string checked = checkedLinkBase(std::move(base));
  std::lock_guard lock(_linkMutex);
  _linkBase = std::move(checked);
}

std::string Accounts::linkBase() const {
  std::lock_guard lock(_linkMutex);
  return _linkBase;
}

// A caller can outlive its account, for example when it was deleted after authentication, so the
// account is looked up again. The result is a copy and does not follow later changes in the store.
AccountRecord Accounts::requireAccount(const std::string& uid) {
  auto account = _store.accountByUid(uid);
  if (!account) throw cloud::Error(code::kUserNotFound, kNoAccount);
  return *account;
}

// The clock is read once, so creation, sign-in time and both expiries agree. Only the token hashes
// are stored; the plain tokens exist in the returned Session alone and cannot be recovered later.
Session Accounts::startSession(const AccountRecord& account) {
  auto t = now();
  std::string idToken = newToken();
  std::string refreshToken = newToken();
  SessionRecord session;
  session.id = randomId(kSessionIdLength);
  session.uid = account.uid;
  session.tokens = {tokenHash(idToken), t + kIdTokenLifetime, tokenHash(refreshToken), t + kRefreshTokenLifetime};
  session.created = t;
  session.authTime = t;
  _store.insertSession(session, kSessionsPerAccount);
  purgeExpiredNowAndThen();
  return Session{userOf(account), std::move(idToken), std::move(refreshToken), kIdTokenLifetime / kSecond};
}

// Swaps both tokens of a session in one conditional step. The refresh hash in the session record,
// as the caller read it, is what the store must still hold; of two rotations that started from the
// same record, one succeeds and the other throws. An empty authTime means that the password was
// not given again.
Session Accounts::rotate(const SessionRecord& session, const AccountRecord& account,
                         std::optional<std::int64_t> authTime) {
  auto t = now();
  std::string idToken = newToken();
  std::string refreshToken = newToken();
  SessionTokens tokens{tokenHash(idToken), t + kIdTokenLifetime, tokenHash(refreshToken), t + kRefreshTokenLifetime};
  if (!_store.rotateSession(session.id, session.tokens.refreshTokenHash, tokens, t + kRotationGrace, authTime))
    throw cloud::Error(code::kInvalidToken, kBadRefreshToken);  // another rotation or a sign-out came first
  // Cached callers still carry the old expiry and sign-in time. Without this, a replaced ID token
  // would be answered from the cache as if nothing had changed.
  forgetSession(session.id);
  return Session{userOf(account), std::move(idToken), std::move(refreshToken), kIdTokenLifetime / kSecond};
}

// The lock covers only the decision, not the deletion. _lastPurge is set first, so sign-ins
// arriving during the deletion return at once. After a purge, a session started 3599 seconds later
// skips it and one started at 3600 seconds runs the next.
void Accounts::purgeExpiredNowAndThen() {
  auto t = now();
  {
    std::lock_guard lock(_purgeMutex);
    if (t - _lastPurge < kPurgeInterval) return;
    _lastPurge = t;
  }
  _store.deleteExpired(t);
}

// Serves two cases. The first account of a company registers it and must prove its address by
// mail; a later one is created by the administrator, counts as verified and is held to the
// company's limit. In both cases the returned session belongs to the new account, not to its
// creator.
asio::awaitable<Session> Accounts::signUp(std::string email, std::string password, std::optional<Caller> creator,
                                          std::string clientAddress) {
  // A registration that ran out of time gives its company back before anyone asks for it.
  co_await freeExpiredRegistrations();
  const std::string root = cloud::companyRoot(email);
  const bool registered =
      _store.domainHasAccounts(root) || (_options.companies && _options.companies->isRegistered(root));
  // What strangers try is counted first, before anything costs a hash or tells of an address; an
  // administrator adding its people is not limited.
  const bool byAdministrator = registered && creator && creator->domain == root && _options.companies &&
                               _options.companies->isAdministrator(root, creator->uid);
  // byAdministrator only spares the caller this count. Whether the account may be created is
  // decided by requireAdministrator() below, which also asks for a verified address and a recent
  // sign-in. Without a client address nothing is counted.
  if (!byAdministrator && _options.openLimit && !clientAddress.empty()) _options.openLimit->count(clientAddress);

  if (!isValidEmail(email)) throw cloud::Error(code::kInvalidEmail, kBadEmail);
  checkNewPassword(password);
  const std::string key = emailKey(email);
  // Refused before the address is looked up, so that strangers learn nothing of who has an account.
  if (registered) requireAdministrator(creator, root);
  // Spares the hash for an address that is plainly taken. It does not settle a race, because the
  // coroutine is suspended between here and the insert.
  if (_store.accountByEmailKey(key)) throw cloud::Error(code::kEmailAlreadyInUse, kEmailInUse);

  std::string hash = co_await hashPassword(std::move(password));

  // Read after the hashing, so time spent waiting for a worker is not taken from the time the user
  // has to verify the address.
  auto t = now();
  AccountRecord account;
  account.uid = randomId(kUidLength);
  account.email = email;
  account.emailKey = key;
  account.domain = root;
  account.passwordHash = std::move(hash);
  account.emailVerified = registered;  // vouched for by its administrator
  account.created = t;
  account.passwordChanged = t;
  // Throws email-already-in-use if another sign-up won the race for the address, and answers
  // false if another first sign-up won the race for the company or another creation took the
  // company's last place.
  if (!registered) {
    if (!_store.insertAccount(account, true)) throw cloud::Error(code::kPermissionDenied, kCompanyRegistered);
  } else {
    // A company whose rules were never written (or hold no integer limit) keeps the limit that
    // registering writes.
    const auto limit = _options.companies ? _options.companies->maxAccounts(root) : std::nullopt;
    if (!_store.insertAccount(account, false, limit.value_or(kDefaultUserLimit)))
      throw cloud::Error(code::kResourceExhausted, kUserLimitReached);
  }
  Session session = startSession(account);
  if (!registered) {
    try {
      co_await mailVerification(account);
    } catch (const std::exception& error) {
      // The account stands; its user can ask for the mail again (accounts:sendVerification).
      std::fprintf(stderr, "kovrel-cloud: the verification mail for account %s could not be sent: %s\n",
                   account.uid.c_str(), error.what());
    }
  }
  co_return session;
}

asio::awaitable<Session> Accounts::signIn(std::string email, std::string password, std::string clientAddress) {
  if (!isValidEmail(email)) throw cloud::Error(code::kInvalidEmail, kBadEmail);
  std::string key = emailKey(email);
  // Comes before the lookup and the hash, so an attempt refused here costs neither.
  _throttle.check(key, clientAddress, now());

  auto account = _store.accountByEmailKey(key);
  bool verified = false;
  if (password.size() <= kMaxPasswordBytes) {
    // An unknown address costs one verification too, so the time taken does not tell.
    std::string hash = account ? account->passwordHash : _dummyHash;
    verified = co_await verifyPassword(std::move(hash), std::move(password));
  }
  // An overlong password was never hashed and arrives here as unverified, so it counts as a
  // failure like a wrong one. The right password for an expired registration gets the same answer,
  // but is not counted.
  if (!verified || !account || expiredRegistration(*account)) {
    if (!verified) _throttle.recordFailure(key, clientAddress, now());
    throw cloud::Error(code::kInvalidCredential, kBadCredential);
  }
  // Only someone who knows the password learns that the account is disabled.
  if (account->disabled) throw cloud::Error(code::kUserDisabled, kDisabled);
  _throttle.recordSuccess(key, clientAddress);
  co_return startSession(*account);
}

// Trades a refresh token for a new pair, so each token is good for one successful call. If two
// calls read the session at the same time, rotate() lets one through and the other fails with
// kBadRefreshToken. A call that looks the token up after the swap can land in the branch for
// retired tokens instead, which ends the session.
Session Accounts::refresh(const std::string& refreshToken) {
  if (refreshToken.empty() || refreshToken.size() > kMaxTokenLength)
    throw cloud::Error(code::kInvalidToken, kBadRefreshToken);
  const std::string hash = tokenHash(refreshToken);
  auto session = _store.sessionByRefreshToken(hash);
  if (!session) {
    // A replaced token used again: the legitimate client and a thief now hold one session, and
    // nobody can tell which is which, so it ends for both.
    if (auto stolen = _store.sessionByRetiredRefreshToken(hash)) {
      endSession(stolen->id);
      throw cloud::Error(code::kInvalidToken, kReusedRefreshToken);
    }
    throw cloud::Error(code::kInvalidToken, kBadRefreshToken);
  }
  if (session->tokens.refreshExpiry <= now()) {
    endSession(session->id);
    throw cloud::Error(code::kExpiredToken, kExpiredRefreshToken);
  }
  auto account = _store.accountByUid(session->uid);
  if (!account || expiredRegistration(*account)) throw cloud::Error(code::kInvalidToken, kBadRefreshToken);
  if (account->disabled) throw cloud::Error(code::kUserDisabled, kDisabled);
  return rotate(*session, *account, std::nullopt);
}

// Says nothing about unknown tokens, so signing out twice is harmless. The expiry is not checked:
// an outdated token still ends its session as long as the store finds it.
void Accounts::signOut(const std::string& idToken) {
  if (idToken.empty() || idToken.size() > kMaxTokenLength) return;
  if (auto session = _store.sessionByIdToken(tokenHash(idToken))) endSession(session->id);
}

// The order matters. Were the cache cleared first, a parallel authenticate() could read the
// session before it is deleted and cache it again.
void Accounts::endSession(const std::string& sessionId) {
  _store.deleteSession(sessionId);
  forgetSession(sessionId);
  _watch.sessionEnded(sessionId);
}

// Reads the store instead of copying the caller, whose fields may come from the cache.
AccountUser Accounts::me(const Caller& caller) { return userOf(requireAccount(caller.uid)); }

// Proves the password again for a caller already signed in. It shares the throttle keys of
// signIn(), so wrong guesses here and there add up to one count.
asio::awaitable<Session> Accounts::reauthenticate(Caller caller, std::string password, std::string clientAddress) {
  AccountRecord account = requireAccount(caller.uid);
  _throttle.check(account.emailKey, clientAddress, now());
  bool verified = false;
  if (password.size() <= kMaxPasswordBytes) {
    verified = co_await verifyPassword(account.passwordHash, std::move(password));
  }
  if (!verified) {
    _throttle.recordFailure(account.emailKey, clientAddress, now());
    throw cloud::Error(code::kInvalidCredential, kBadCredential);
  }
  if (account.disabled) throw cloud::Error(code::kUserDisabled, kDisabled);
  _throttle.recordSuccess(account.emailKey, clientAddress);

  if (caller.sessionId.empty()) co_return startSession(account);
  // Looked up after the verification, because the session may have ended while the coroutine was
  // suspended.
  auto session = _store.sessionById(caller.sessionId);
  if (!session) throw cloud::Error(code::kUnauthenticated, kSessionEnded);
  // Passing the current time as the sign-in time is what lets requireRecentLogin() accept the
  // caller's next request.
  co_return rotate(*session, account, now());
}

// The hash is made before the session is read, so a session that ended during the slow hashing is
// noticed and refused. The caller must use the returned tokens from then on, as rotate() has
// replaced the ones it came with.
asio::awaitable<Session> Accounts::updatePassword(Caller caller, std::string newPassword) {
  requireRecentLogin(caller);
  checkNewPassword(newPassword);
  AccountRecord account = requireAccount(caller.uid);
  std::string hash = co_await hashPassword(std::move(newPassword));

  // New tokens for this session first: if that fails, nothing has changed.
  auto session = _store.sessionById(caller.sessionId);
  if (!session) throw cloud::Error(code::kUnauthenticated, kSessionEnded);
  Session result = rotate(*session, account, std::nullopt);
  if (!_store.setPassword(account.uid, hash, now(), session->id)) throw cloud::Error(code::kUserNotFound, kNoAccount);
  forgetAccount(account.uid);
  _watch.accountEnded(account.uid, session->id);
  co_return result;
}

// The recent sign-in is asked for here only; deleteAccount() itself makes no such demand of its
// callers.
void Accounts::deleteSelf(const Caller& caller) {
  requireRecentLogin(caller);
  deleteAccount(caller.uid);
}

void Accounts::deleteAccount(const std::string& uid) {
  if (!_store.deleteAccount(uid)) throw cloud::Error(code::kUserNotFound, kNoAccount);
  forgetAccount(uid);
  _watch.accountEnded(uid, "");
}

// A disabled account's sessions stay, so that a refresh says why it fails (user-disabled), but
// none of them works: authenticate() and refresh() look at the account. Enabling it ends them
// first, so that no old session comes back.
void Accounts::disable(const std::string& uid) {
  if (!_store.setDisabled(uid, true)) throw cloud::Error(code::kUserNotFound, kNoAccount);
  forgetAccount(uid);
  _watch.accountEnded(uid, "");
}

// Marks the address as verified without a mailed token. Cached callers carry the old emailVerified
// flag and have to be dropped.
void Accounts::verify(const std::string& uid) {
  if (!_store.setEmailVerified(uid)) throw cloud::Error(code::kUserNotFound, kNoAccount);
  forgetAccount(uid);
}

void Accounts::enable(const std::string& uid) {
  requireAccount(uid);
  _store.deleteSessionsOf(uid, "");
  forgetAccount(uid);
  // Comes last: until here the account is disabled and authenticate() caches nobody for it, so no
  // old caller can return after forgetAccount().
  if (!_store.setDisabled(uid, false)) throw cloud::Error(code::kUserNotFound, kNoAccount);
}

// Searches by the key that signUp() stored and not by the address as typed.
std::optional<AccountUser> Accounts::findByEmail(const std::string& email) {
  auto account = _store.accountByEmailKey(emailKey(email));
  if (!account) return std::nullopt;
  return userOf(*account);
}

std::optional<AccountUser> Accounts::findByUid(const std::string& uid) {
  auto account = _store.accountByUid(uid);
  if (!account) return std::nullopt;
  return userOf(*account);
}

std::vector<AccountUser> Accounts::listAccounts() {
  std::vector<AccountUser> users;
  for (const auto& account : _store.allAccounts()) users.push_back(userOf(account));
  return users;
}

// The mail is counted, and a missing link base reported, before the account is looked up. Neither
// answer therefore depends on whether the address has an account.
asio::awaitable<void> Accounts::sendPasswordReset(std::string email) {
  if (!isValidEmail(email)) throw cloud::Error(code::kInvalidEmail, kBadEmail);
  std::string key = emailKey(email);
  _throttle.countResetMail(key, now());
  std::string base;
  {
    // Copied under the lock, so the lock is not held while the coroutine waits for the mail.
    std::lock_guard lock(_linkMutex);
    base = _linkBase;
  }
  if (base.empty()) throw cloud::Error(code::kUnavailable, kNoLinkBase);

  auto account = _store.accountByEmailKey(key);
  if (!account || account->disabled) co_return;  // the same answer as for a real account

  auto t = now();
  std::string token = newToken();
  // Kept in a variable because the handler below needs it to remove the record again, after the
  // message has been moved away.
  std::string hash = tokenHash(token);
  _store.insertResetToken(ResetTokenRecord{hash, account->uid, t, t + kResetTokenLifetime, false, LinkPurpose::Reset});

  mail::MailMessage message;
  message.to = account->email;
  message.subject = kResetSubject;
  std::string link = base + "/reset?token=" + token;
  message.text = resetMailText(account->email, link);
  message.html = resetMailHtml(account->email, link);
  try {
    co_await sendMail(std::move(message));
  } catch (...) {
    _store.deleteResetToken(hash);  // nobody can ever use a link that was not sent
    throw;
  }
}

// Hands the token back instead of mailing it, and the caller picks the lifetime. The purpose is
// left to the record's default; checkResetToken() accepts only LinkPurpose::Reset.
std::string Accounts::newPasswordToken(const std::string& uid, std::int64_t lifetime) {
  requireAccount(uid);
  auto t = now();
  std::string token = newToken();
  _store.insertResetToken(ResetTokenRecord{tokenHash(token), uid, t, t + lifetime, false});
  return token;
}

// Takes the plain token and hashes it again, as the store knows tokens by their hash only.
void Accounts::voidPasswordToken(const std::string& token) { _store.deleteResetToken(tokenHash(token)); }

// Reads without using the token up, so resetPassword() can call it before the hashing and once
// more to explain a failure. The purpose check keeps a verification link from setting a password.
void Accounts::checkResetToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenLength) throw cloud::Error(code::kInvalidToken, kBadResetToken);
  auto record = _store.resetToken(tokenHash(token));
  if (!record || record->used || record->purpose != LinkPurpose::Reset)
    throw cloud::Error(code::kInvalidToken, kBadResetToken);
  if (record->expiry <= now()) throw cloud::Error(code::kExpiredToken, kExpiredResetToken);
}

asio::awaitable<void> Accounts::resetPassword(std::string token, std::string newPassword) {
  checkResetToken(token);
  checkNewPassword(newPassword);
  std::string hash = co_await hashPassword(std::move(newPassword));
  // This step decides, not the check above. If one link is submitted twice at once, both requests
  // can pass the check and make a hash; the one that comes second here gets no uid and is told
  // why.
  auto uid = _store.useResetToken(tokenHash(token), hash, now());
  if (!uid) {
    checkResetToken(token);  // says why: used or expired while the hash was made
    throw cloud::Error(code::kInvalidToken, kBadResetToken);
  }
  forgetAccount(*uid);
  _watch.accountEnded(*uid, "");
  // A reset is the way out of a sign-in lockout.
  if (auto account = _store.accountByUid(*uid)) _throttle.recordReset(account->emailKey);
}

// Asks the store and not the caller, whose flag may be older. For an address already verified it
// returns quietly and sends nothing.
asio::awaitable<void> Accounts::sendVerification(Caller caller) {
  AccountRecord account = requireAccount(caller.uid);
  if (account.emailVerified) co_return;
  co_await mailVerification(std::move(account));
}

asio::awaitable<void> Accounts::mailVerification(AccountRecord account) {
  // The prefix gives verification mails a count of their own, so they do not use up the password
  // reset mails of the same address.
  _throttle.countResetMail("verify:" + account.emailKey, now());
  std::string base;
  {
    std::lock_guard lock(_linkMutex);
    base = _linkBase;
  }
  if (base.empty()) throw cloud::Error(code::kUnavailable, kNoLinkBase);

  // A newer mail voids the older links: only the last one sent works.
  _store.deleteUnusedTokensOf(account.uid, LinkPurpose::Verify);
  // The expiry stored below runs from account.created and not from this time: a link mailed a day
  // after the sign-up has a day less to live than one mailed at once.
  auto t = now();
  std::string token = newToken();
  std::string hash = tokenHash(token);
  // The link works as long as the registration waits for it.
  _store.insertResetToken(
      ResetTokenRecord{hash, account.uid, t, account.created + kVerificationLifetime, false, LinkPurpose::Verify});

  mail::MailMessage message;
  message.to = account.email;
  message.subject = kVerifySubject;
  std::string link = base + "/verify?token=" + token;
  message.text = verifyMailText(account.email, account.domain, link);
  message.html = verifyMailHtml(account.email, account.domain, link);
  try {
    co_await sendMail(std::move(message));
  } catch (...) {
    // The older links were removed before the mail was tried, so after a failure no unused link is
    // left and the user has to ask again.
    _store.deleteResetToken(hash);
    throw;
  }
}

// The counterpart of checkResetToken(). Its purpose check keeps a password reset link from passing
// as a verification link.
void Accounts::checkVerifyToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenLength) throw cloud::Error(code::kInvalidToken, kBadVerifyToken);
  auto record = _store.resetToken(tokenHash(token));
  if (!record || record->used || record->purpose != LinkPurpose::Verify)
    throw cloud::Error(code::kInvalidToken, kBadVerifyToken);
  if (record->expiry <= now()) throw cloud::Error(code::kExpiredToken, kExpiredVerifyToken);
}

AccountUser Accounts::verifyEmail(const std::string& token) {
  checkVerifyToken(token);
  auto uid = _store.useVerifyToken(tokenHash(token), now());
  if (!uid) {
    checkVerifyToken(token);  // says why: used or expired meanwhile
    throw cloud::Error(code::kInvalidToken, kBadVerifyToken);
  }
  // Without this, cached callers would go on saying that the address is unverified. The account is
  // then read again, so the returned user shows the new state.
  forgetAccount(*uid);
  return userOf(requireAccount(*uid));
}

// The list is read once and worked off one account at a time. If a removal throws, the remaining
// ones wait for the next call. The count includes an account that another pass deleted meanwhile.
asio::awaitable<int> Accounts::freeExpiredRegistrations() {
  int freed = 0;
  for (auto& account : _store.unverifiedCreatedBefore(now() - kVerificationLifetime)) {
    co_await removeRegistration(std::move(account));
    ++freed;
  }
  co_return freed;
}

// The records go first: should that fail, the account stays and the next pass tries again.
asio::awaitable<void> Accounts::removeRegistration(AccountRecord account) {
  if (_options.companies) {
    // The company's rules go with its last account (an unproved one never has colleagues, but an
    // older data folder may hold accounts from before addresses were proved).
    const bool alone = !_store.domainHasAccounts(account.domain, account.uid);
    // The account is still stored at this point. Its own uid is left out of the question above, or
    // it would be taken for a colleague and alone would be false.
    co_await _options.companies->removeRegistration(account.domain, account.uid, account.email, alone);
  }
  // False when another pass deleted the account while this one was suspended; that pass then does
  // the forgetting.
  if (_store.deleteAccount(account.uid)) {
    forgetAccount(account.uid);
    _watch.accountEnded(account.uid, "");
  }
}

// Has three outcomes: a caller, nothing for a token that is unknown or whose account cannot be
// used, and an exception for an expired token, which tells the client to refresh.
std::optional<Caller> Accounts::authenticate(const std::string& idToken) {
  if (idToken.empty() || idToken.size() > kMaxTokenLength) return std::nullopt;
  std::string hash = tokenHash(idToken);
  auto t = now();
  std::uint64_t generation;
  {
    std::lock_guard lock(_cacheMutex);
    if (auto it = _cache.find(hash); it != _cache.end()) {
      // A hit does not touch the store. This is why every change that matters to a caller has to
      // go through forgetSession() or forgetAccount().
      if (it->second.validUntil > t) return it->second.caller;
      _cache.erase(it);
    }
    // Noted before the store is read. If it is 7 here and a sign-out raises it to 8 during the
    // lookup, the caller found is still returned for this request but not cached, so a stale entry
    // cannot outlive the sign-out.
    generation = _cacheGeneration;
  }

  auto session = _store.sessionByIdToken(hash);
  if (!session) return std::nullopt;
  // The store also finds a session by the ID token that the last rotation replaced. Which of the
  // two matched decides the expiry that applies.
  bool current = equalSecrets(session->tokens.idTokenHash, hash);
  std::int64_t expiry = current ? session->tokens.idExpiry : session->previousIdExpiry;
  if (expiry <= t) throw cloud::Error(code::kExpiredToken, kExpiredIdToken);
  auto account = _store.accountByUid(session->uid);
  if (!account || account->disabled || expiredRegistration(*account)) return std::nullopt;

  Caller caller;
  caller.uid = account->uid;
  caller.email = account->email;
  caller.domain = cloud::companyRoot(account->email);
  caller.authTime = cloud::Timestamp{session->authTime};
  caller.sessionId = session->id;
  caller.tokenExpiry = expiry;
  caller.emailVerified = account->emailVerified;
  std::lock_guard lock(_cacheMutex);
  if (generation == _cacheGeneration) {
    // A full cache first loses its outdated entries and is emptied only if that frees no room.
    // Emptying costs store lookups, nothing more.
    if (_cache.size() >= kMaxCachedCallers) {
      std::erase_if(_cache, [t](const auto& entry) { return entry.second.validUntil <= t; });
      if (_cache.size() >= kMaxCachedCallers) _cache.clear();
    }
    // The entry ends with the token or after kCacheTtl, whichever comes first, so a hit cannot
    // outlast the token.
    _cache[hash] = CachedCaller{caller, std::min(expiry, t + kCacheTtl)};
  }
  return caller;
}

// The cache is keyed by token hash, so all entries are searched; one session can have two, for its
// current and its replaced ID token. The generation rises even if nothing was erased, because a
// lookup of this session may be under way. Call it after the store has been changed.
void Accounts::forgetSession(const std::string& sessionId) {
  std::lock_guard lock(_cacheMutex);
  std::erase_if(_cache, [&](const auto& entry) { return entry.second.caller.sessionId == sessionId; });
  ++_cacheGeneration;
}

// Works like forgetSession(), but across all sessions of the account.
void Accounts::forgetAccount(const std::string& uid) {
  std::lock_guard lock(_cacheMutex);
  std::erase_if(_cache, [&](const auto& entry) { return entry.second.caller.uid == uid; });
  ++_cacheGeneration;
}

}  // namespace kovrel::server::accounts
