#include "rules/area.h"

#include "kovrel/cloud/error.h"

namespace kovrel::server::rules {

void deny() { throw cloud::Error(cloud::code::kPermissionDenied, "Missing or insufficient permissions."); }

// Every record of a company lives under the top-level collection named after its root. No
// company's root can be one of the deployment's own collections (a domain has a dot), but the
// rules do not rely on that.
bool isOwnCompany(const Caller& caller, const cloud::Path& path) {
  const std::string_view root = caller.domain;
  if (root.empty() || root == kUsers || root == kDomainRules || root == kSharedChats || root == kTypingStatus ||
      root == kChatUploads) {
    return false;
  }
  return !path.isRoot() && path.segments().front() == caller.domain;
}

void requireOwnCompany(const Caller& caller, const Target& target) {
  if (!isOwnCompany(caller, *target.path)) deny();
}

void requireOwnCompany(const Caller& caller, const Target& target, ReadView&) { requireOwnCompany(caller, target); }

cloud::Path userRecordPath(const Caller& caller) {
  return cloud::Path::fromSegments({caller.domain, std::string(kUsers), std::string(kUids), caller.uid});
}

bool crossCompanyAllowed(const Caller& caller, ReadView& stored) {
  if (caller.domain.empty()) return false;
  const auto rules = stored.get(cloud::Path::fromSegments({std::string(kDomainRules), caller.domain}));
  return isTrue(fieldOf(rules, "crossDomainMessaging"));
}

bool isCompanyUser(const Caller& caller, const cloud::Value& uid, ReadView& stored) {
  if (!uid.isText() || caller.domain.empty()) return false;
  std::optional<cloud::Path> record;
  try {
    record = cloud::Path::fromSegments({caller.domain, std::string(kUsers), std::string(kUids), uid.asText()});
  } catch (const cloud::Error&) {
    return false;  // no record can live at a path that cannot be built
  }
  return stored.get(*record).has_value();
}

const cloud::Value* fieldOf(const std::optional<cloud::Document>& doc, const char* key) {
  if (!doc) return nullptr;
  auto it = doc->fields.find(key);
  return it == doc->fields.end() ? nullptr : &it->second;
}

bool sameField(const cloud::DocumentChange& change, const char* key) {
  const auto* before = fieldOf(change.before, key);
  const auto* after = fieldOf(change.after, key);
  if (!before || !after) return before == after;
  return *before == *after;
}

bool isTrue(const cloud::Value* value) { return value && value->isBool() && value->asBool(); }

bool textEquals(const std::optional<cloud::Document>& doc, const char* key, const std::string& expected) {
  const auto* value = fieldOf(doc, key);
  return value && value->isText() && value->asText() == expected;
}

bool othersExist(ReadView& view, const cloud::Path& collection, const cloud::Path& self,
                 std::vector<cloud::Filter> filters) {
  auto query = cloud::Query::of(collection);
  query.filters = std::move(filters);
  query.limit = 2;  // self and one other at most are needed to decide
  for (const auto& doc : view.query(query)) {
    if (doc.path != self) return true;
  }
  return false;
}

}  // namespace kovrel::server::rules
