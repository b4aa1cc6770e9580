/*
 * Keeps an in-memory index of folded addresses and names per company root and answers searchUsers
 * from it. Commits flow from the store's observer into the index, where a changed record's old
 * keys are erased before its new ones are added. A request's term is folded the same way as the
 * keys, since the two are compared byte by byte. The index gives back uids, and the records behind
 * them are then read from the store, so answers keep the stored letter case. Updates hold the
 * mutex alone, lookups share it.
 */
#include "functions/user_search.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "kovrel/cloud/company.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/query.h"

namespace kovrel::server {

namespace {

using boost::asio::awaitable;
using nlohmann::json;

constexpr const char* kSearchUsers = "searchUsers";
constexpr const char* kSearchTerm = "searchTerm";
constexpr const char* kUids = "uids";
constexpr const char* kEmail = "email";
constexpr const char* kFirstName = "firstName";
constexpr const char* kLastName = "lastName";
constexpr const char* kProfileImage = "profileImage";

// <root>/users/uids/<uid>
bool isUserRecord(const cloud::Path& path) {
  const auto& s = path.segments();
  // The exact length keeps out documents nested below a user record, and the two middle names keep
  // out a "uids" collection with another parent.
  return s.size() == 4 && s[1] == "users" && s[2] == kUids;
}

const std::string* textOf(const cloud::Document& doc, const char* key) {
  const auto it = doc.fields.find(key);
  return it != doc.fields.end() && it->second.isText() ? &it->second.asText() : nullptr;
}

std::string foldedOf(const cloud::Document& doc, const char* key) {
  const auto* text = textOf(doc, key);
  return text ? foldCase(*text) : std::string();
}

// Whether a change of a user record can change what the directory lists: presence and token
// writes, most of them, cannot.
bool changesKeys(const cloud::DocumentChange& change) {
  if (!change.before || !change.after) return true;
  for (const char* key : {kEmail, kFirstName, kLastName}) {
    const auto* before = change.before->field(key);
    const auto* after = change.after->field(key);
    // The first test catches a field present on one side only; values are compared when both
    // exist. The profile image is left out because it is no key and is read from the store for
    // each answer.
    if (!before != !after || (before && !(*before == *after))) return true;
  }
  return false;
}

// Several accounts may share a key, say two people called "anna", so the entry to drop is told by
// its pointer, not by the key alone.
template <class Map, class Value>
void eraseEntry(Map& map, const std::string& key, const Value* value) {
  if (key.empty()) return;
  auto [from, to] = map.equal_range(key);
  for (auto it = from; it != to; ++it) {
    if (it->second == value) {
      map.erase(it);
      return;
    }
  }
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For " ann " the first kept index is 1 and the last 3, so the length is 3 - 1 + 1 = 3.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// One UserSearchResult, from the record as stored.
json resultOf(const cloud::Document& record) {
  const auto text = [&](const char* key) {
    const auto* value = textOf(record, key);
    return value ? *value : std::string();
  };
  return json{{"uid", record.path.id()},
              {"email", text(kEmail)},
              {"firstName", text(kFirstName)},
              {"lastName", text(kLastName)},
              {"profileImage", text(kProfileImage)},
              {"domain", record.path.segments().front()}};
}

cloud::Path recordPath(const std::string& root, const std::string& uid) {
  return cloud::Path::fromSegments({root, "users", kUids, uid});
}

}  // namespace

// Folding can change the length: "Straße" becomes "strasse".
std::string foldCase(std::string_view text) {
  std::string folded;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .foldCase()
      .toUTF8String(folded);
  return folded;
}

// ---- the directory ------------------------------------------------------------------------

// The observer comes first and the scan after, under the lock: a commit the scan already reflects
// is skipped by its version, one after it waits for the scan and is applied then.
UserDirectory::UserDirectory(DocumentStore& store) {
  store.addObserver([this](const cloud::CommitResult& result) { observe(result); });
  std::unique_lock lock(_mutex);
  auto scan = store.queryVersioned(cloud::Query::group(kUids));
  _version = scan.version;
  for (const auto& doc : scan.documents) {
    if (isUserRecord(doc.path)) update(doc.path.segments()[0], doc.path.id(), &doc);
  }
}

void UserDirectory::observe(const cloud::CommitResult& result) {
  const auto listed = [](const cloud::DocumentChange& change) { return isUserRecord(change.path) && changesKeys(change); };
  // Checked before the lock is taken, so commits that touch no key do not hold up searches.
  if (std::none_of(result.changes.begin(), result.changes.end(), listed)) return;
  std::unique_lock lock(_mutex);
  if (result.version <= _version) return;
  _version = result.version;
  for (const auto& change : result.changes) {
    if (!listed(change)) continue;
    update(change.path.segments()[0], change.path.id(), change.after ? &*change.after : nullptr);
  }
}

void UserDirectory::update(const std::string& root, const std::string& uid, const cloud::Document* record) {
  auto& company = _companies[root];
  if (const auto old = company.keys.find(uid); old != company.keys.end()) {
    // The element's address identifies the account in both multimaps. Their entries must go before
    // the element does: they point at it, and its strings are the keys they are found by.
    const Listing* listing = &*old;
    eraseEntry(company.addresses, old->second.email, listing);
    eraseEntry(company.names, old->second.firstName, listing);
    eraseEntry(company.names, old->second.lastName, listing);
    company.keys.erase(old);
  }
  if (!record) return;
  Keys keys{foldedOf(*record, kEmail), foldedOf(*record, kFirstName), foldedOf(*record, kLastName)};
  if (keys.email.empty() && keys.firstName.empty() && keys.lastName.empty()) return;
  const Listing* listing = &*company.keys.emplace(uid, std::move(keys)).first;
  const auto& listed = listing->second;
  if (!listed.email.empty()) company.addresses.emplace(listed.email, listing);
  if (!listed.firstName.empty()) company.names.emplace(listed.firstName, listing);
  // An account whose two names fold to the same text gets one entry; on removal the second erase
  // then finds nothing to drop.
  if (!listed.lastName.empty() && listed.lastName != listed.firstName) company.names.emplace(listed.lastName, listing);
}

std::vector<std::string> UserDirectory::findByPrefix(const std::string& root, const std::string& folded,
                                                     std::string_view except, std::size_t limit) const {
  std::shared_lock lock(_mutex);
  const auto company = _companies.find(root);
  // Every key starts with the empty text, so without this check a blank term would match the whole
  // company.
  if (folded.empty() || company == _companies.end()) return {};
  // A set, because one account can match by address and by name: "ann" finds both "ann@..." and
  // the first name "Ann".
  std::unordered_set<const Listing*> found;
  for (const auto* map : {&company->second.addresses, &company->second.names}) {
    // The map is sorted, so keys sharing a prefix lie side by side: "an" begins at "anna", passes
    // "anton" and stops at "bea".
    for (auto it = map->lower_bound(folded); it != map->end() && it->first.starts_with(folded); ++it) {
      if (it->second->first != except) found.insert(it->second);
    }
  }
  std::vector<const Listing*> listings(found.begin(), found.end());
  const auto byAddress = [](const Listing* a, const Listing* b) {
    // The uid settles ties, so accounts with equal addresses keep a fixed order; those without an
    // address come first.
    return a->second.email != b->second.email ? a->second.email < b->second.email : a->first < b->first;
  };
  const auto shown = static_cast<std::ptrdiff_t>(std::min(limit, listings.size()));
  std::partial_sort(listings.begin(), listings.begin() + shown, listings.end(), byAddress);
  std::vector<std::string> uids;
  uids.reserve(static_cast<std::size_t>(shown));
  // Uids are copied out while the lock is held, since an update may destroy the listings once it
  // is released.
  for (auto it = listings.begin(); it != listings.begin() + shown; ++it) uids.push_back((*it)->first);
  return uids;
}

std::optional<std::string> UserDirectory::findByAddress(const std::string& root, const std::string& folded) const {
  std::shared_lock lock(_mutex);
  const auto company = _companies.find(root);
  if (folded.empty() || company == _companies.end()) return std::nullopt;
  const auto it = company->second.addresses.find(folded);
  if (it == company->second.addresses.end()) return std::nullopt;
  return it->second->first;
}

// ---- the function -------------------------------------------------------------------------

void registerUserSearch(Functions& functions, DocumentStore& store, const UserDirectory& directory,
                        const Rules& rules) {
  functions.addHttps(kSearchUsers, [&store, &directory, &rules](const HttpsCall& call) -> awaitable<HttpsResult> {
    if (!call.caller) throw cloud::Error(cloud::code::kUnauthenticated, "The search needs a session.");
    if (call.method != http::Method::Get) {
      throw cloud::Error(cloud::code::kInvalidArgument, "searchUsers is called with GET.");
    }
    const auto term = call.query.find(kSearchTerm);
    if (term == call.query.end()) {
      throw cloud::Error(cloud::code::kInvalidArgument, "searchUsers needs the query value \"searchTerm\".");
    }
    const Caller& caller = *call.caller;
    const std::string_view text = trimmed(term->second);
    const std::string folded = foldCase(text);

    HttpsResult result;
    result.body = json::array();
    const auto add = [&](const std::string& root, const std::string& uid) {
      // A record deleted since the index lookup is skipped, so the answer can be shorter than the
      // list of uids.
      if (auto record = store.get(recordPath(root, uid))) result.body.push_back(resultOf(*record));
    };
    for (const auto& uid : directory.findByPrefix(caller.domain, folded, caller.uid, kMaxSearchResults)) {
      add(caller.domain, uid);
    }
    if (text.find('@') != std::string_view::npos) {
      const std::string root = cloud::companyRoot(text);
      // The caller's own company is excluded because the prefix search has already covered it. The
      // rules come last, so they are asked only when the cheaper tests pass.
      if (!root.empty() && root != caller.domain && result.body.size() < kMaxSearchResults &&
          rules.mayFindOtherCompanies(caller)) {
        if (const auto uid = directory.findByAddress(root, folded); uid && *uid != caller.uid) add(root, *uid);
      }
    }
    co_return result;
  });
}

}  // namespace kovrel::server
