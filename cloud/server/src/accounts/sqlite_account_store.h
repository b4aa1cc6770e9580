#pragma once

// The embedded account store: <dataDir>/accounts.db, SQLite in WAL mode with synchronous=FULL, so
// an acknowledged change survives a power cut. One connection behind a mutex: account operations
// are rare next to document traffic, and one writer keeps every operation trivially atomic.

#include <filesystem>
#include <memory>
#include <mutex>

#include "accounts/account_store.h"

namespace kovrel::server::sqlite {
class Database;
}  // namespace kovrel::server::sqlite

namespace kovrel::server::accounts {

class SqliteAccountStore : public AccountStore {
 public:
  // Opens or creates the database and its tables. Throws cloud::Error(unavailable) when the
  // file cannot be opened.
  explicit SqliteAccountStore(const std::filesystem::path& file);
  ~SqliteAccountStore() override;

  SqliteAccountStore(const SqliteAccountStore&) = delete;
  SqliteAccountStore& operator=(const SqliteAccountStore&) = delete;

  bool insertAccount(const AccountRecord& account, bool onlyIfFirstOfDomain,
                     std::optional<std::int64_t> maxInDomain = std::nullopt) override;
  bool domainHasAccounts(const std::string& domain, const std::string& exceptUid = {}) override;
  std::optional<AccountRecord> accountByUid(const std::string& uid) override;
  std::optional<AccountRecord> accountByEmailKey(const std::string& emailKey) override;
  std::vector<AccountRecord> allAccounts() override;
  bool setDisabled(const std::string& uid, bool disabled) override;
  bool setPassword(const std::string& uid, const std::string& passwordHash, std::int64_t changedAt,
                   const std::string& keepSessionId) override;
  bool deleteAccount(const std::string& uid) override;
  bool setEmailVerified(const std::string& uid) override;
  std::vector<AccountRecord> unverifiedCreatedBefore(std::int64_t cutoff) override;

  void insertSession(const SessionRecord& session, std::size_t keepPerAccount) override;
  std::optional<SessionRecord> sessionByIdToken(const std::string& idTokenHash) override;
  std::optional<SessionRecord> sessionByRefreshToken(const std::string& refreshTokenHash) override;
  std::optional<SessionRecord> sessionById(const std::string& id) override;
  bool rotateSession(const std::string& id, const std::string& expectedRefreshHash, const SessionTokens& tokens,
                     std::int64_t previousIdExpiry, std::optional<std::int64_t> authTime) override;
  std::optional<SessionRecord> sessionByRetiredRefreshToken(const std::string& refreshTokenHash) override;
  bool deleteSession(const std::string& id) override;
  int deleteSessionsOf(const std::string& uid, const std::string& keepSessionId) override;

  void insertResetToken(const ResetTokenRecord& token) override;
  std::optional<ResetTokenRecord> resetToken(const std::string& tokenHash) override;
  void deleteResetToken(const std::string& tokenHash) override;
  void deleteUnusedTokensOf(const std::string& uid, LinkPurpose purpose) override;
  std::optional<std::string> useResetToken(const std::string& tokenHash, const std::string& passwordHash,
                                           std::int64_t now) override;
  std::optional<std::string> useVerifyToken(const std::string& tokenHash, std::int64_t now) override;

  void deleteExpired(std::int64_t now) override;

 private:
  struct Statements;

  void fillDomains();
  // Marks an unused, unexpired token of this purpose used; the caller holds the mutex and a
  // transaction.
  std::optional<std::string> useToken(const std::string& tokenHash, std::int64_t now, LinkPurpose purpose);

  std::mutex _mutex;
  std::unique_ptr<sqlite::Database> _db;
  std::unique_ptr<Statements> _sql;  // declared after _db: finalised before the connection closes
};

}  // namespace kovrel::server::accounts
