#pragma once

// searchUsers, the HTTPS function behind the user search (GET /functions/searchUsers?searchTerm=):
// the accounts a signed-in user may find and add as contacts, as a JSON array of
// {"uid", "email", "firstName", "lastName", "profileImage", "domain"} (texts; `domain` is the
// company root that holds the account's record), and nothing else of a record.
//
// What it finds, letter case aside (Unicode case folding), the caller itself never:
//   - in the caller's own company, the accounts whose address, first name or last name starts
//     with the term, at most kMaxResults of them, in the order of their addresses;
//   - in another company, the one account whose address is the term, and only while the rules of
//     the caller's company (master_admin_control/<root>) let its users chat with other companies.
// Leading and trailing white space of the term is ignored; a blank term finds nothing.
//
// Cost per call: a few lookups in an in-memory index of every company's names and addresses,
// logarithmic in the company's accounts plus one step per matching key, then one store read per
// result (the answer is made from the records as stored) and, for an address of another company,
// one read of the caller's company rules. No call scans a collection. The index holds three folded
// keys per account; it is built from one scan of the records at start-up and kept current by a
// commit observer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "functions/functions.h"
#include "rules/rules.h"
#include "store/document_store.h"

namespace kovrel::server {

inline constexpr std::size_t kMaxSearchResults = 50;

// The user records' addresses and names, folded, by company: what the search looks in. Reads and
// the observer's updates may run on any threads.
class UserDirectory {
 public:
  // Registers a commit observer of `store`, then reads every user record once. Made before the
  // server serves; the observer stays registered, so the store commits nothing once the
  // directory is gone.
  explicit UserDirectory(DocumentStore& store);

  UserDirectory(const UserDirectory&) = delete;
  UserDirectory& operator=(const UserDirectory&) = delete;

  // The uids of `root` whose address, first or last name starts with `folded` (a folded text),
  // `except` left out, at most `limit`, by address.
  std::vector<std::string> findByPrefix(const std::string& root, const std::string& folded, std::string_view except,
                                        std::size_t limit) const;
  // The uid of `root` whose address, folded, is `folded`.
  std::optional<std::string> findByAddress(const std::string& root, const std::string& folded) const;

 private:
  struct Keys {
    std::string email;  // folded; empty when the record has no address
    std::string firstName;
    std::string lastName;
  };
  // uid -> what it is listed under; the maps below point at these (an unordered_map's elements
  // stay where they are as it grows).
  using Listing = std::pair<const std::string, Keys>;
  struct Company {
    std::unordered_map<std::string, Keys> keys;
    std::multimap<std::string, const Listing*> addresses;  // folded address
    std::multimap<std::string, const Listing*> names;      // folded first or last name
  };

  void observe(const cloud::CommitResult& result);
  // Lists the record's keys in place of those it had (none when `record` is missing). Under the
  // lock, for writing.
  void update(const std::string& root, const std::string& uid, const cloud::Document* record);

  mutable std::shared_mutex _mutex;
  std::unordered_map<std::string, Company> _companies;
  std::int64_t _version = 0;  // the newest commit the directory reflects
};

// The text folded for comparisons "letter case aside" (Unicode default case folding).
std::string foldCase(std::string_view text);

// `store`, `directory` and `rules` outlive the functions.
void registerUserSearch(Functions& functions, DocumentStore& store, const UserDirectory& directory,
                        const Rules& rules);

}  // namespace kovrel::server
