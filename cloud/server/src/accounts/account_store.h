#pragma once

// Where accounts, sessions and the one-time links of mails (reset, verification) are kept. SqliteAccountStore is the embedded store;
// a PostgreSQL store follows behind the same interface.
//
// Times are microseconds since the Unix epoch (UTC). Tokens are stored only as tokenHash().
// Every method is thread-safe and each one is atomic: the operations that change several records
// (a password change that ends sessions, a reset that uses its token) do so in one transaction.
// Failures of the database itself throw cloud::Error(unavailable or internal).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovrel::server::accounts {

struct AccountRecord {
  std::string uid;           // 28 characters of [A-Za-z0-9]
  std::string email;         // as given at sign-up
  std::string emailKey;      // emailKey(email): unique
  std::string domain;        // cloud::companyRoot(email): the company the account belongs to
  std::string displayName;
  std::string passwordHash;  // argon2id string
  bool disabled = false;
  bool emailVerified = false;
  std::int64_t created = 0;
  std::int64_t passwordChanged = 0;
};

struct SessionTokens {
  std::string idTokenHash;
  std::int64_t idExpiry = 0;
  std::string refreshTokenHash;
  std::int64_t refreshExpiry = 0;
};

struct SessionRecord {
  std::string id;  // random, not a secret: it names the session in Caller::sessionId
  std::string uid;
  SessionTokens tokens;
  // The id token that the last rotation replaced stays valid until previousIdExpiry, so requests
  // already under way when a client refreshes do not fail.
  std::string previousIdTokenHash;
  std::int64_t previousIdExpiry = 0;
  std::int64_t created = 0;
  std::int64_t authTime = 0;  // when the password was last proved in this session
};

// What a one-time link in a mail does: set a new password, or prove the account's address.
enum class LinkPurpose { Reset, Verify };

struct ResetTokenRecord {
  std::string tokenHash;
  std::string uid;
  std::int64_t created = 0;
  std::int64_t expiry = 0;
  bool used = false;
  LinkPurpose purpose = LinkPurpose::Reset;
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // Throws cloud::Error(email-already-in-use) when the email key is taken. With
  // `onlyIfFirstOfDomain`, inserts nothing and answers false when the domain has an account
  // already (decided together with the insert, so two first accounts of a domain cannot both be
  // made). With `maxInDomain`, inserts nothing and answers false when the domain already has that
  // many accounts (decided together with the insert too, so two creations for a company's last
  // place cannot both succeed).
  virtual bool insertAccount(const AccountRecord& account, bool onlyIfFirstOfDomain,
                             std::optional<std::int64_t> maxInDomain = std::nullopt) = 0;
  // Whether the domain has an account other than `exceptUid`.
  virtual bool domainHasAccounts(const std::string& domain, const std::string& exceptUid = {}) = 0;
  virtual std::optional<AccountRecord> accountByUid(const std::string& uid) = 0;
  virtual std::optional<AccountRecord> accountByEmailKey(const std::string& emailKey) = 0;
  // Ordered by creation time.
  virtual std::vector<AccountRecord> allAccounts() = 0;
  // False when there is no such account.
  virtual bool setDisabled(const std::string& uid, bool disabled) = 0;
  // Sets the password and ends every session of the account except `keepSessionId` (empty: all).
  virtual bool setPassword(const std::string& uid, const std::string& passwordHash, std::int64_t changedAt,
                           const std::string& keepSessionId) = 0;
  // Removes the account with its sessions and reset tokens.
  virtual bool deleteAccount(const std::string& uid) = 0;
  // Marks the address proved and voids the account's verification links. False when there is no
  // such account.
  virtual bool setEmailVerified(const std::string& uid) = 0;
  // Accounts that never proved their address and were created at or before `cutoff`.
  virtual std::vector<AccountRecord> unverifiedCreatedBefore(std::int64_t cutoff) = 0;

  // Adds a session and keeps only the account's newest `keepPerAccount` sessions.
  virtual void insertSession(const SessionRecord& session, std::size_t keepPerAccount) = 0;
  // The session whose current or previous id token has this hash.
  virtual std::optional<SessionRecord> sessionByIdToken(const std::string& idTokenHash) = 0;
  virtual std::optional<SessionRecord> sessionByRefreshToken(const std::string& refreshTokenHash) = 0;
  virtual std::optional<SessionRecord> sessionById(const std::string& id) = 0;
  // Gives the session new tokens if its refresh token hash is still `expectedRefreshHash` (two
  // rotations with one refresh token cannot both succeed). The replaced id token stays valid
  // until `previousIdExpiry`; `authTime`, when given, becomes the session's sign-in time. The
  // replaced refresh token is kept as retired for as long as the session lasts.
  virtual bool rotateSession(const std::string& id, const std::string& expectedRefreshHash, const SessionTokens& tokens,
                             std::int64_t previousIdExpiry, std::optional<std::int64_t> authTime) = 0;
  // The session one of whose replaced refresh tokens has this hash: a second use of a refresh
  // token, which only a copy of it can make.
  virtual std::optional<SessionRecord> sessionByRetiredRefreshToken(const std::string& refreshTokenHash) = 0;
  virtual bool deleteSession(const std::string& id) = 0;
  // Ends every session of the account except `keepSessionId` (empty: all); the number ended.
  virtual int deleteSessionsOf(const std::string& uid, const std::string& keepSessionId) = 0;

  virtual void insertResetToken(const ResetTokenRecord& token) = 0;
  virtual std::optional<ResetTokenRecord> resetToken(const std::string& tokenHash) = 0;
  virtual void deleteResetToken(const std::string& tokenHash) = 0;
  // Voids the account's unused links of this purpose (a newer mail replaces them).
  virtual void deleteUnusedTokensOf(const std::string& uid, LinkPurpose purpose) = 0;
  // If the reset token is unused and unexpired at `now`: marks it used, sets the account's
  // password and ends all its sessions, in one transaction, and answers the account's uid.
  virtual std::optional<std::string> useResetToken(const std::string& tokenHash, const std::string& passwordHash,
                                                   std::int64_t now) = 0;
  // If the verification token is unused and unexpired at `now`: marks it used and the account's
  // address proved, in one transaction, and answers the account's uid.
  virtual std::optional<std::string> useVerifyToken(const std::string& tokenHash, std::int64_t now) = 0;

  // Drops sessions whose refresh token expired and reset tokens past their expiry.
  virtual void deleteExpired(std::int64_t now) = 0;
};

}  // namespace kovrel::server::accounts
