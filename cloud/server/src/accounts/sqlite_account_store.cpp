/*
 * Keeps accounts, sessions and one-time link tokens in one SQLite database. The constructor brings
 * the schema up to date and only then prepares the statements, which name columns an older file
 * lacks. Every operation after that holds `_mutex` from start to end, because the connection and
 * the prepared statements are shared. Changes that must stand or fall together run in a
 * Transaction and count only once commit() is reached. The helpers that take a Statement, and
 * useToken(), do not lock: the mutex is not recursive, so their callers must already hold it.
 */
#include "accounts/sqlite_account_store.h"

#include "common/sqlite.h"
#include "kovrel/cloud/company.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server::accounts {
namespace {

// Version 2 added the accounts' company root and proved address, the purpose of one-time links and
// the retired refresh tokens. Accounts that existed before count as proved: the check did not
// exist when they were made, and refusing their companies now would lock working teams out.
constexpr int kSchemaVersion = 2;

// Runs at every open; IF NOT EXISTS leaves existing tables as they are, so a new column needs an
// upgrade step as well as its line here. `reset_tokens` holds both reset and verify links, told
// apart by `purpose`.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  uid TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL,
  disabled INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  password_changed INTEGER NOT NULL,
  domain TEXT NOT NULL DEFAULT '',
  email_verified INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,
  id_token_hash TEXT NOT NULL UNIQUE,
  id_expiry INTEGER NOT NULL,
  previous_id_token_hash TEXT UNIQUE,
  previous_id_expiry INTEGER NOT NULL DEFAULT 0,
  refresh_token_hash TEXT NOT NULL UNIQUE,
  refresh_expiry INTEGER NOT NULL,
  created INTEGER NOT NULL,
  auth_time INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_uid ON sessions(uid, created);
CREATE INDEX IF NOT EXISTS sessions_by_refresh_expiry ON sessions(refresh_expiry);
CREATE TABLE IF NOT EXISTS reset_tokens (
  token_hash TEXT PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  expiry INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  purpose TEXT NOT NULL DEFAULT 'reset'
);
CREATE INDEX IF NOT EXISTS reset_tokens_by_uid ON reset_tokens(uid);
)sql";

// What version 1 lacks; the tables above create it for a new file.
constexpr const char* kUpgradeFrom1 = R"sql(
ALTER TABLE accounts ADD COLUMN domain TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN email_verified INTEGER NOT NULL DEFAULT 1;
ALTER TABLE reset_tokens ADD COLUMN purpose TEXT NOT NULL DEFAULT 'reset';
)sql";

// Must run after the tables exist and after the upgrade, since its indexes name `domain` and
// `email_verified`. The partial index holds just the unverified accounts, which is what
// unverifiedCreatedBefore() looks for. Retired tokens disappear with their session.
constexpr const char* kVersion2Tables = R"sql(
CREATE INDEX IF NOT EXISTS accounts_by_domain ON accounts(domain);
CREATE INDEX IF NOT EXISTS accounts_unverified ON accounts(created) WHERE email_verified = 0;
CREATE TABLE IF NOT EXISTS retired_refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS retired_refresh_tokens_by_session ON retired_refresh_tokens(session_id);
)sql";

// The order is a contract: readAccount() reads these columns by position (`uid` is 0,
// `email_verified` is 9) and insertAccount() binds them as ?1 to ?10. A new column has to be added
// in all three places.
#define KOVREL_ACCOUNT_COLUMNS \
  "uid, email, email_key, display_name, password_hash, disabled, created, password_changed, domain, email_verified"
// Read by position in readSession(). COALESCE turns a NULL previous hash back into empty text; as
// an expression it cannot stand in an INSERT column list, so the insertSession statement spells
// its columns out.
#define KOVREL_SESSION_COLUMNS                                                                              \
  "id, uid, id_token_hash, id_expiry, COALESCE(previous_id_token_hash, ''), previous_id_expiry, " \
  "refresh_token_hash, refresh_expiry, created, auth_time"

using sqlite::Run;
using sqlite::Statement;

// Empty text is stored as NULL (for columns where NULL means "none").
Run& bindOrNull(Run& run, int index, const std::string& text) {
  // `previous_id_token_hash` is UNIQUE: SQLite lets any number of rows hold NULL there, but a
  // second row with '' would break the constraint.
  return text.empty() ? run.bindNull(index) : run.bind(index, text);
}
Run& bindOrNull(Run& run, int index, std::optional<std::int64_t> value) {
  return value ? run.bind(index, *value) : run.bindNull(index);
}

// These words are stored in the rows and compared in SQL, so changing one would cut off the links
// already issued.
std::string_view purposeText(LinkPurpose purpose) { return purpose == LinkPurpose::Verify ? "verify" : "reset"; }
// Text other than "verify" reads as Reset, in line with the column's default.
LinkPurpose purposeOf(std::string_view text) { return text == "verify" ? LinkPurpose::Verify : LinkPurpose::Reset; }

}  // namespace

// The SQL of the store, prepared once and run again for each call. A numbered parameter used
// twice, such as ?1 in trimSessions, is bound once.
struct SqliteAccountStore::Statements {
  explicit Statements(sqlite::Database& db)
      : insertAccount(db, "INSERT INTO accounts (" KOVREL_ACCOUNT_COLUMNS
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        domainHasAccounts(db, "SELECT 1 FROM accounts WHERE domain = ?1 AND uid <> ?2 LIMIT 1"),
        domainAccountCount(db, "SELECT COUNT(*) FROM accounts WHERE domain = ?1"),
        accountByUid(db, "SELECT " KOVREL_ACCOUNT_COLUMNS " FROM accounts WHERE uid = ?1"),
        accountByEmailKey(db, "SELECT " KOVREL_ACCOUNT_COLUMNS " FROM accounts WHERE email_key = ?1"),
        allAccounts(db, "SELECT " KOVREL_ACCOUNT_COLUMNS " FROM accounts ORDER BY created, uid"),
        setDisabled(db, "UPDATE accounts SET disabled = ?2 WHERE uid = ?1"),
        setPassword(db, "UPDATE accounts SET password_hash = ?2, password_changed = ?3 WHERE uid = ?1"),
        deleteAccount(db, "DELETE FROM accounts WHERE uid = ?1"),
        setEmailVerified(db, "UPDATE accounts SET email_verified = 1 WHERE uid = ?1"),
        unverifiedCreatedBefore(db, "SELECT " KOVREL_ACCOUNT_COLUMNS
                                    " FROM accounts WHERE email_verified = 0 AND created <= ?1 ORDER BY created"),
        deleteUnusedTokensOf(db, "DELETE FROM reset_tokens WHERE uid = ?1 AND used = 0 AND purpose = ?2"),
        insertSession(db,
                      "INSERT INTO sessions (id, uid, id_token_hash, id_expiry, previous_id_token_hash, "
                      "previous_id_expiry, refresh_token_hash, refresh_expiry, created, auth_time) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        trimSessions(db,
                     "DELETE FROM sessions WHERE uid = ?1 AND id NOT IN "
                     "(SELECT id FROM sessions WHERE uid = ?1 ORDER BY created DESC, id LIMIT ?2)"),
        sessionByIdToken(db,
                         "SELECT " KOVREL_SESSION_COLUMNS " FROM sessions WHERE id_token_hash = ?1 UNION ALL "
                         "SELECT " KOVREL_SESSION_COLUMNS " FROM sessions WHERE previous_id_token_hash = ?1 LIMIT 1"),
        sessionByRefreshToken(db, "SELECT " KOVREL_SESSION_COLUMNS " FROM sessions WHERE refresh_token_hash = ?1"),
        sessionById(db, "SELECT " KOVREL_SESSION_COLUMNS " FROM sessions WHERE id = ?1"),
        sessionByRetiredRefreshToken(db, "SELECT " KOVREL_SESSION_COLUMNS " FROM sessions WHERE id = "
                                         "(SELECT session_id FROM retired_refresh_tokens WHERE token_hash = ?1)"),
        retireRefreshToken(db, "INSERT OR IGNORE INTO retired_refresh_tokens (token_hash, session_id) VALUES (?1, ?2)"),
        rotateSession(db,
                      "UPDATE sessions SET previous_id_token_hash = id_token_hash, "
                      "previous_id_expiry = MIN(id_expiry, ?3), id_token_hash = ?4, id_expiry = ?5, "
                      "refresh_token_hash = ?6, refresh_expiry = ?7, auth_time = COALESCE(?8, auth_time) "
                      "WHERE id = ?1 AND refresh_token_hash = ?2"),
        deleteSession(db, "DELETE FROM sessions WHERE id = ?1"),
        deleteSessionsOf(db, "DELETE FROM sessions WHERE uid = ?1 AND id <> ?2"),
        insertResetToken(db, "INSERT INTO reset_tokens (token_hash, uid, created, expiry, used, purpose) "
                             "VALUES (?1, ?2, ?3, ?4, 0, ?5)"),
        resetToken(db,
                   "SELECT token_hash, uid, created, expiry, used, purpose FROM reset_tokens WHERE token_hash = ?1"),
        deleteResetToken(db, "DELETE FROM reset_tokens WHERE token_hash = ?1"),
        useToken(db,
                 "UPDATE reset_tokens SET used = 1 WHERE token_hash = ?1 AND used = 0 AND expiry > ?2 "
                 "AND purpose = ?3 RETURNING uid"),
        deleteExpiredSessions(db, "DELETE FROM sessions WHERE refresh_expiry <= ?1"),
        deleteExpiredResetTokens(db, "DELETE FROM reset_tokens WHERE expiry <= ?1") {}

  // Members are initialised in the order declared here, so keep the initialiser list above in the
  // same order.
  Statement insertAccount, domainHasAccounts, domainAccountCount, accountByUid, accountByEmailKey, allAccounts, setDisabled, setPassword,
      deleteAccount, setEmailVerified, unverifiedCreatedBefore, deleteUnusedTokensOf;
  Statement insertSession, trimSessions, sessionByIdToken, sessionByRefreshToken, sessionById,
      sessionByRetiredRefreshToken, retireRefreshToken, rotateSession, deleteSession, deleteSessionsOf;
  Statement insertResetToken, resetToken, deleteResetToken, useToken;
  Statement deleteExpiredSessions, deleteExpiredResetTokens;
};

namespace {

AccountRecord readAccount(const Run& row) {
  AccountRecord a;
  a.uid = row.text(0);
  a.email = row.text(1);
  a.emailKey = row.text(2);
  a.displayName = row.text(3);
  a.passwordHash = row.text(4);
  a.disabled = row.integer(5) != 0;
  a.created = row.integer(6);
  a.passwordChanged = row.integer(7);
  a.domain = row.text(8);
  a.emailVerified = row.integer(9) != 0;
  return a;
}

SessionRecord readSession(const Run& row) {
  SessionRecord s;
  s.id = row.text(0);
  s.uid = row.text(1);
  s.tokens.idTokenHash = row.text(2);
  s.tokens.idExpiry = row.integer(3);
  s.previousIdTokenHash = row.text(4);
  s.previousIdExpiry = row.integer(5);
  s.tokens.refreshTokenHash = row.text(6);
  s.tokens.refreshExpiry = row.integer(7);
  s.created = row.integer(8);
  s.authTime = row.integer(9);
  return s;
}

// Looks up by a primary key or UNIQUE column, so the first row is the only one; no row gives
// nullopt.
std::optional<AccountRecord> oneAccount(Statement& statement, const std::string& key) {
  Run run(statement);
  run.bind(1, key);
  if (!run.next()) return std::nullopt;
  return readAccount(run);
}

std::optional<SessionRecord> oneSession(Statement& statement, const std::string& key) {
  Run run(statement);
  run.bind(1, key);
  if (!run.next()) return std::nullopt;
  return readSession(run);
}

}  // namespace

SqliteAccountStore::SqliteAccountStore(const std::filesystem::path& file)
    : _db(std::make_unique<sqlite::Database>(file.string(), sqlite::Options{.name = "Account store"})) {
  _db->useDurableWal();
  _db->exec("PRAGMA foreign_keys=ON");
  // SQLite reports 0 for a new file. So 0 skips the upgrade and creates everything, 1 gets the
  // missing columns first, and 2 finds everything in place.
  const int version = std::stoi(_db->firstText("PRAGMA user_version"));
  // A newer schema is refused before any table is touched.
  if (version > kSchemaVersion) {
    throw cloud::Error(cloud::code::kUnavailable,
                       "The account store " + file.string() + " was written by a newer kovrel-cloud (schema " +
                           std::to_string(version) + ").");
  }
  {
    // The columns and the version number commit together. If the columns were kept while the
    // version stayed 1, the next open would repeat the ALTERs and fail on columns that already
    // exist.
    sqlite::Transaction schema(*_db);
    if (version == 1) _db->exec(kUpgradeFrom1);
    _db->exec(kSchema);
    _db->exec(kVersion2Tables);
    _db->exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    schema.commit();
  }
  _sql = std::make_unique<Statements>(*_db);
  if (version == 1) fillDomains();
}

// Accounts from before version 2 learn their company root, which only the shared function makes.
void SqliteAccountStore::fillDomains() {
  Statement missing(*_db, "SELECT uid, email FROM accounts WHERE domain = ''");
  Statement fill(*_db, "UPDATE accounts SET domain = ?2 WHERE uid = ?1");
  // The rows are collected and the read is finished before the first update: writing `domain`
  // while stepping through a query that filters on it would change the very rows being walked.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    Run run(missing);
    while (run.next()) rows.emplace_back(run.text(0), cloud::companyRoot(run.text(1)));
  }
  sqlite::Transaction transaction(*_db);
  for (const auto& [uid, domain] : rows) Run(fill).bind(1, uid).bind(2, domain).execute();
  transaction.commit();
}

// Defined here because the unique_ptr members need the complete Database and Statements types to
// delete them.
SqliteAccountStore::~SqliteAccountStore() = default;

// A taken address throws, while a refusal by one of the two domain limits returns false. The
// address is checked first, so a duplicate is reported as such even when the domain is full too.
bool SqliteAccountStore::insertAccount(const AccountRecord& a, bool onlyIfFirstOfDomain,
                                       std::optional<std::int64_t> maxInDomain) {
  std::lock_guard lock(_mutex);
  if (oneAccount(_sql->accountByEmailKey, a.emailKey))
    throw cloud::Error(cloud::code::kEmailAlreadyInUse, "The email address is already in use by another account.");
  // The one connection behind the mutex makes this look and the insert one step.
  if (onlyIfFirstOfDomain && Run(_sql->domainHasAccounts).bind(1, a.domain).bind(2, a.uid).next()) return false;
  if (maxInDomain) {
    Run count(_sql->domainAccountCount);
    count.bind(1, a.domain);
    // With a maximum of 5, a domain of 4 accounts gets its fifth, and one that has 5 is refused.
    if (!count.next() || count.integer(0) >= *maxInDomain) return false;
  }
  Run run(_sql->insertAccount);
  run.bind(1, a.uid).bind(2, a.email).bind(3, a.emailKey).bind(4, a.displayName).bind(5, a.passwordHash);
  run.bind(6, std::int64_t{a.disabled ? 1 : 0}).bind(7, a.created).bind(8, a.passwordChanged);
  run.bind(9, a.domain).bind(10, std::int64_t{a.emailVerified ? 1 : 0});
  run.execute();
  return true;
}

bool SqliteAccountStore::domainHasAccounts(const std::string& domain, const std::string& exceptUid) {
  std::lock_guard lock(_mutex);
  // Asks just whether a row exists. An empty `exceptUid` excludes no account that has a uid.
  return Run(_sql->domainHasAccounts).bind(1, domain).bind(2, exceptUid).next();
}

std::optional<AccountRecord> SqliteAccountStore::accountByUid(const std::string& uid) {
  std::lock_guard lock(_mutex);
  return oneAccount(_sql->accountByUid, uid);
}

std::optional<AccountRecord> SqliteAccountStore::accountByEmailKey(const std::string& emailKey) {
  std::lock_guard lock(_mutex);
  return oneAccount(_sql->accountByEmailKey, emailKey);
}

std::vector<AccountRecord> SqliteAccountStore::allAccounts() {
  std::lock_guard lock(_mutex);
  std::vector<AccountRecord> accounts;
  Run run(_sql->allAccounts);
  while (run.next()) accounts.push_back(readAccount(run));
  return accounts;
}

// False means there is no such account; setting the value it already has still matches the row and
// returns true. Sessions are left alone here.
bool SqliteAccountStore::setDisabled(const std::string& uid, bool disabled) {
  std::lock_guard lock(_mutex);
  return Run(_sql->setDisabled).bind(1, uid).bind(2, std::int64_t{disabled ? 1 : 0}).execute() > 0;
}

// The new password, the end of the other sessions and the removal of open reset links become
// visible together or not at all.
bool SqliteAccountStore::setPassword(const std::string& uid, const std::string& passwordHash, std::int64_t changedAt,
                                     const std::string& keepSessionId) {
  std::lock_guard lock(_mutex);
  sqlite::Transaction transaction(*_db);
  if (Run(_sql->setPassword).bind(1, uid).bind(2, passwordHash).bind(3, changedAt).execute() == 0) return false;
  // An empty `keepSessionId` differs from every non-empty id, so all the account's sessions go.
  Run(_sql->deleteSessionsOf).bind(1, uid).bind(2, keepSessionId).execute();
  // A reset link sent before the change must not undo it.
  Run(_sql->deleteUnusedTokensOf).bind(1, uid).bind(2, purposeText(LinkPurpose::Reset)).execute();
  transaction.commit();
  return true;
}

// Retired refresh tokens go as well, one step further on: the account's sessions are deleted, and
// they take their retired tokens along.
bool SqliteAccountStore::deleteAccount(const std::string& uid) {
  std::lock_guard lock(_mutex);
  // Sessions and reset tokens go with the account (ON DELETE CASCADE).
  return Run(_sql->deleteAccount).bind(1, uid).execute() > 0;
}

// Also removes the verify links still open, which have nothing left to prove. An account that is
// already verified returns true again.
bool SqliteAccountStore::setEmailVerified(const std::string& uid) {
  std::lock_guard lock(_mutex);
  sqlite::Transaction transaction(*_db);
  if (Run(_sql->setEmailVerified).bind(1, uid).execute() == 0) return false;
  Run(_sql->deleteUnusedTokensOf).bind(1, uid).bind(2, purposeText(LinkPurpose::Verify)).execute();
  transaction.commit();
  return true;
}

// The cutoff is inclusive (`created <= cutoff`), and the oldest account comes first.
std::vector<AccountRecord> SqliteAccountStore::unverifiedCreatedBefore(std::int64_t cutoff) {
  std::lock_guard lock(_mutex);
  std::vector<AccountRecord> accounts;
  Run run(_sql->unverifiedCreatedBefore);
  run.bind(1, cutoff);
  while (run.next()) accounts.push_back(readAccount(run));
  return accounts;
}

void SqliteAccountStore::insertSession(const SessionRecord& s, std::size_t keepPerAccount) {
  std::lock_guard lock(_mutex);
  sqlite::Transaction transaction(*_db);
  Run run(_sql->insertSession);
  run.bind(1, s.id).bind(2, s.uid).bind(3, s.tokens.idTokenHash).bind(4, s.tokens.idExpiry);
  bindOrNull(run, 5, s.previousIdTokenHash).bind(6, s.previousIdExpiry);
  run.bind(7, s.tokens.refreshTokenHash).bind(8, s.tokens.refreshExpiry).bind(9, s.created).bind(10, s.authTime);
  run.execute();
  // Trimming after the insert counts the new session too. With 3 to keep and sessions created at
  // 10, 20 and 30, adding one at 40 deletes the one from 10. Equal times are decided by the
  // smaller id, and a limit of 0 would delete the new session as well.
  Run(_sql->trimSessions).bind(1, s.uid).bind(2, static_cast<std::int64_t>(keepPerAccount)).execute();
  transaction.commit();
}

// Matches the current ID token or the one before the last rotation. Expiry is not checked: the
// record carries both hashes with their expiries, and the caller has to test the one that matched.
std::optional<SessionRecord> SqliteAccountStore::sessionByIdToken(const std::string& idTokenHash) {
  std::lock_guard lock(_mutex);
  return oneSession(_sql->sessionByIdToken, idTokenHash);
}

std::optional<SessionRecord> SqliteAccountStore::sessionByRefreshToken(const std::string& refreshTokenHash) {
  std::lock_guard lock(_mutex);
  return oneSession(_sql->sessionByRefreshToken, refreshTokenHash);
}

std::optional<SessionRecord> SqliteAccountStore::sessionById(const std::string& id) {
  std::lock_guard lock(_mutex);
  return oneSession(_sql->sessionById, id);
}

// Swaps the tokens only if the refresh hash is still the expected one. When two requests present
// the same refresh token, the first replaces the hash and the second matches no row and gets
// false. The old ID token moves to the previous slot and pushes out the one there, so a token from
// two rotations ago is no longer found.
bool SqliteAccountStore::rotateSession(const std::string& id, const std::string& expectedRefreshHash,
                                       const SessionTokens& tokens, std::int64_t previousIdExpiry,
                                       std::optional<std::int64_t> authTime) {
  std::lock_guard lock(_mutex);
  sqlite::Transaction transaction(*_db);
  Run run(_sql->rotateSession);
  // The old ID token's life can be cut but not extended: with `id_expiry` 5000 and
  // `previousIdExpiry` 1060 it ends at 1060, with `id_expiry` 1030 it stays at 1030.
  run.bind(1, id).bind(2, expectedRefreshHash).bind(3, previousIdExpiry);
  run.bind(4, tokens.idTokenHash).bind(5, tokens.idExpiry).bind(6, tokens.refreshTokenHash);
  run.bind(7, tokens.refreshExpiry);
  // NULL makes COALESCE keep the stored `auth_time`.
  bindOrNull(run, 8, authTime);
  if (run.execute() == 0) return false;
  // Recorded in the same transaction as the swap, so a replaced refresh token can always be traced
  // to its session while that session exists.
  Run(_sql->retireRefreshToken).bind(1, expectedRefreshHash).bind(2, id).execute();
  transaction.commit();
  return true;
}

// Lets a caller tell a refresh token that was already exchanged from one that is unknown. The
// session comes back with its present tokens, not those of the time the old one was valid.
std::optional<SessionRecord> SqliteAccountStore::sessionByRetiredRefreshToken(const std::string& refreshTokenHash) {
  std::lock_guard lock(_mutex);
  return oneSession(_sql->sessionByRetiredRefreshToken, refreshTokenHash);
}

bool SqliteAccountStore::deleteSession(const std::string& id) {
  std::lock_guard lock(_mutex);
  return Run(_sql->deleteSession).bind(1, id).execute() > 0;
}

// Returns how many sessions were deleted; an empty `keepSessionId` spares none.
int SqliteAccountStore::deleteSessionsOf(const std::string& uid, const std::string& keepSessionId) {
  std::lock_guard lock(_mutex);
  return Run(_sql->deleteSessionsOf).bind(1, uid).bind(2, keepSessionId).execute();
}

// `used` is written as 0 whatever the record says. The hash is the primary key, so inserting the
// same one twice fails.
void SqliteAccountStore::insertResetToken(const ResetTokenRecord& t) {
  std::lock_guard lock(_mutex);
  Run(_sql->insertResetToken)
      .bind(1, t.tokenHash)
      .bind(2, t.uid)
      .bind(3, t.created)
      .bind(4, t.expiry)
      .bind(5, purposeText(t.purpose))
      .execute();
}

// Only looks: the token is not consumed, and used or expired ones are returned too, so the caller
// must check those fields.
std::optional<ResetTokenRecord> SqliteAccountStore::resetToken(const std::string& tokenHash) {
  std::lock_guard lock(_mutex);
  Run run(_sql->resetToken);
  run.bind(1, tokenHash);
  if (!run.next()) return std::nullopt;
  // The values follow both the SELECT's column order and the field order of ResetTokenRecord.
  return ResetTokenRecord{std::string(run.text(0)), std::string(run.text(1)), run.integer(2), run.integer(3),
                          run.integer(4) != 0, purposeOf(run.text(5))};
}

void SqliteAccountStore::deleteResetToken(const std::string& tokenHash) {
  std::lock_guard lock(_mutex);
  Run(_sql->deleteResetToken).bind(1, tokenHash).execute();
}

// Used tokens stay until deleteExpired() removes them.
void SqliteAccountStore::deleteUnusedTokensOf(const std::string& uid, LinkPurpose purpose) {
  std::lock_guard lock(_mutex);
  Run(_sql->deleteUnusedTokensOf).bind(1, uid).bind(2, purposeText(purpose)).execute();
}

// Spends the token and sets the password in one transaction, so a link works once and a failure on
// the way does not commit it as spent.
std::optional<std::string> SqliteAccountStore::useResetToken(const std::string& tokenHash,
                                                            const std::string& passwordHash, std::int64_t now) {
  std::lock_guard lock(_mutex);
  sqlite::Transaction transaction(*_db);
  auto uid = useToken(tokenHash, now, LinkPurpose::Reset);
  if (!uid) return std::nullopt;
  if (Run(_sql->setPassword).bind(1, *uid).bind(2, passwordHash).bind(3, now).execute() == 0) return std::nullopt;
  // No session is kept: whoever was signed in with the old password has to sign in again.
  Run(_sql->deleteSessionsOf).bind(1, *uid).bind(2, std::string()).execute();
  // Removes the account's other open reset links; the one just spent is marked used and so is not
  // matched.
  Run(_sql->deleteUnusedTokensOf).bind(1, *uid).bind(2, purposeText(LinkPurpose::Reset)).execute();
  transaction.commit();
  return uid;
}

// Follows the pattern of useResetToken(), but leaves password and sessions as they are.
std::optional<std::string> SqliteAccountStore::useVerifyToken(const std::string& tokenHash, std::int64_t now) {
  std::lock_guard lock(_mutex);
  sqlite::Transaction transaction(*_db);
  auto uid = useToken(tokenHash, now, LinkPurpose::Verify);
  if (!uid) return std::nullopt;
  if (Run(_sql->setEmailVerified).bind(1, *uid).execute() == 0) return std::nullopt;
  Run(_sql->deleteUnusedTokensOf).bind(1, *uid).bind(2, purposeText(LinkPurpose::Verify)).execute();
  transaction.commit();
  return uid;
}

// One UPDATE both tests and marks the token, and RETURNING hands back its owner. Unknown, used,
// expired and wrong-purpose tokens all give nullopt without a difference. Expiry is strict: a
// token with expiry 1000 works at 999 and is refused at 1000.
std::optional<std::string> SqliteAccountStore::useToken(const std::string& tokenHash, std::int64_t now,
                                                       LinkPurpose purpose) {
  Run run(_sql->useToken);
  run.bind(1, tokenHash).bind(2, now).bind(3, purposeText(purpose));
  if (!run.next()) return std::nullopt;
  // Copied before the statement moves on, because SQLite's column text is valid only while the
  // statement stays on its row.
  std::string uid(run.text(0));
  run.execute();
  return uid;
}

// Sessions go by their refresh expiry, not their ID token's, since a session with an expired ID
// token can still be renewed. The limit is inclusive and meets useToken() exactly: a token is
// deletable from the moment it is refused.
void SqliteAccountStore::deleteExpired(std::int64_t now) {
  std::lock_guard lock(_mutex);
  Run(_sql->deleteExpiredSessions).bind(1, now).execute();
  Run(_sql->deleteExpiredResetTokens).bind(1, now).execute();
}

}  // namespace kovrel::server::accounts
