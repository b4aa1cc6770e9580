/*
 * Answers questions about a company from the document store and deletes one account's
 * registration. The three lookups treat an empty root as no company, and a field that is absent or
 * of the wrong type as no answer. Removal first gathers all its deletions through synchronous
 * queries and only then commits them, in the order gathered, in batches no larger than a commit
 * allows.
 */
#include "accounts/companies.h"

#include <vector>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/query.h"

namespace kovrel::server::accounts {

namespace {

// The records' layout (the rules' paths.h names the same).
constexpr const char* kRegistrations = "users";  // users/<id>: {email, domain, ...}
constexpr const char* kUsers = "users";          // <root>/users/uids/<uid>
constexpr const char* kUids = "uids";
constexpr const char* kAddedUsers = "addedUsers";
constexpr const char* kDomainRules = "master_admin_control";
constexpr const char* kDomainField = "domain";
constexpr const char* kEmailField = "email";
constexpr const char* kIsAdmin = "isAdmin";
constexpr const char* kMaxUserAllowed = "max_user_allowed";

cloud::Path recordPath(const std::string& root, const std::string& uid) {
  return cloud::Path::fromSegments({root, kUsers, kUids, uid});
}

// Matches on the domain alone, so it yields the entries of all the company's accounts; callers
// narrow it by a limit or by e-mail.
cloud::Query registrationsOf(const std::string& root) {
  auto query = cloud::Query::of(cloud::Path::parse(kRegistrations));
  query.filters.push_back(cloud::Filter{kDomainField, cloud::Filter::Op::Equal, cloud::Value(root)});
  return query;
}

cloud::Write deletion(cloud::Path path) {
  cloud::Write write;
  write.kind = cloud::Write::Kind::Delete;
  write.path = std::move(path);
  return write;
}

}  // namespace

bool StoreCompanies::isRegistered(const std::string& root) {
  if (root.empty()) return false;
  auto query = registrationsOf(root);
  // One match settles the answer, so the company's other entries need not be read.
  query.limit = 1;
  return !_store.query(query).empty();
}

bool StoreCompanies::isAdministrator(const std::string& root, const std::string& uid) {
  if (root.empty() || uid.empty()) return false;
  auto record = _store.get(recordPath(root, uid));
  if (!record) return false;
  auto it = record->fields.find(kIsAdmin);
  // The type is checked before the value is read: a text "true" or a number 1 does not make an
  // administrator.
  return it != record->fields.end() && it->second.isBool() && it->second.asBool();
}

std::optional<std::int64_t> StoreCompanies::maxAccounts(const std::string& root) {
  if (root.empty()) return std::nullopt;
  auto rules = _store.get(cloud::Path::fromSegments({kDomainRules, root}));
  if (!rules) return std::nullopt;
  auto it = rules->fields.find(kMaxUserAllowed);
  // A missing limit and one that is not an integer both count as no limit stored; a stored 0 is
  // returned as 0.
  if (it == rules->fields.end() || !it->second.isInteger()) return std::nullopt;
  return it->second.asInteger();
}

// The texts are taken by value because references could dangle once the coroutine suspends at a
// co_await.
boost::asio::awaitable<void> StoreCompanies::removeRegistration(std::string root, std::string uid, std::string email,
                                                                bool withRules) {
  const auto record = recordPath(root, uid);
  std::vector<cloud::Write> writes;
  for (const auto& contact : _store.query(cloud::Query::of(record.child(kAddedUsers)))) {
    writes.push_back(deletion(contact.path));
  }
  writes.push_back(deletion(record));
  for (const auto& entry : _store.query(registrationsOf(root))) {
    auto it = entry.fields.find(kEmailField);
    // The query covers the whole company, so this exact, case-sensitive match is what spares the
    // colleagues' entries.
    if (it != entry.fields.end() && it->second.isText() && it->second.asText() == email) {
      writes.push_back(deletion(entry.path));
    }
  }
  if (withRules) writes.push_back(deletion(cloud::Path::fromSegments({kDomainRules, root})));
  // A contact list longer than a commit holds goes over several; the record and the rest go last.
  while (writes.size() > cloud::kMaxWritesPerCommit) {
    std::vector<cloud::Write> part(std::make_move_iterator(writes.begin()),
                                   std::make_move_iterator(writes.begin() + cloud::kMaxWritesPerCommit));
    // The moved-from writes must leave the list before the next round. With n + 1 writes and a
    // limit of n, one full part goes out and one write remains.
    writes.erase(writes.begin(), writes.begin() + cloud::kMaxWritesPerCommit);
    co_await commitAsync(_store, std::move(part));
  }
  // Never empty: the list holds at least the record's deletion, and the loop only takes a part
  // while more than that part is left.
  co_await commitAsync(_store, std::move(writes));
}

}  // namespace kovrel::server::accounts
