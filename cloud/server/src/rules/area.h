#pragma once

// What the rules of one area (accounts.cpp, chats.cpp, company.cpp, groups.cpp, portals.cpp,
// storage.cpp, and the areas to come) are made of: one KindRules per PathKind the area owns, and the checks that the
// areas share.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "common/caller.h"
#include "kovrel/cloud/document.h"
#include "kovrel/cloud/query.h"
#include "kovrel/cloud/write.h"
#include "rules/paths.h"
#include "rules/rules.h"
#include "store/document_store.h"

namespace kovrel::server::rules {

using StorageAccess = Rules::StorageAccess;

// The rules of one kind of path. Each check throws permission-denied (deny()) to refuse; a check
// left empty refuses every such request, so a kind allows only what its rules name. `stored`
// reads the store as it stands (each read by itself, outside any commit).
struct KindRules {
  // A document read: documents:get and live documents.
  void (*get)(const Caller& caller, const Target& document, ReadView& stored) = nullptr;
  // A query or live query of a collection of this kind.
  void (*query)(const Caller& caller, const cloud::Query& query, const Target& collection,
                ReadView& stored) = nullptr;
  // One write of a commit, decided on what the write itself says, before the commit is queued.
  void (*write)(const Caller& caller, const cloud::Write& write, const Target& document) = nullptr;
  // One change of a commit, decided on the stored state inside the commit's transaction. Empty for
  // kinds whose writes `write` decides alone; the store then runs no check for them.
  void (*change)(const Caller& caller, const cloud::DocumentChange& change, const Target& document,
                 ReadView& view) = nullptr;
  // For a kind with a change check: whether a commit of this write needs it, where `write` has
  // decided some writes alone (a check inside the commit costs the store a savepoint). Unset:
  // every write of the kind needs it.
  bool (*checkedAtCommit)(const cloud::Write& write) = nullptr;
  // A file storage request on an object or folder of this kind.
  void (*object)(const Caller& caller, const Target& object, StorageAccess access, ReadView& stored) = nullptr;
  // How an allowed upload of this kind is stored: whether it may only make a new object (never
  // replace one), and its largest size (0: the storage's own limit).
  bool createOnly = false;
  std::size_t maxObjectBytes = 0;

  // Keys of a document of this kind that only its owner (Target::owner) is shown; every other
  // reader gets the document without them, in gets, queries and live results alike, and may not
  // filter or order a query by them.
  std::span<const std::string_view> privateKeys = {};
};

// The kinds of each area (named in rulesFor(), rules.cpp).
namespace company {
extern const KindRules kRecord;
}  // namespace company
namespace accounts {
extern const KindRules kUsersTree;
extern const KindRules kUserRecord;
extern const KindRules kContactEntry;
extern const KindRules kContactList;
extern const KindRules kDomainRules;
extern const KindRules kRegistrationEntry;
}  // namespace accounts
namespace chats {
extern const KindRules kRoom;
extern const KindRules kMessage;
extern const KindRules kTree;
extern const KindRules kTypingMarker;
extern const KindRules kUpload;
bool mayFindOtherCompanies(const Caller& caller, ReadView& stored);
}  // namespace chats
namespace groups {
extern const KindRules kTree;
extern const KindRules kRecord;
extern const KindRules kMessage;
extern const KindRules kTypingMarker;
}  // namespace groups
namespace portals {
extern const KindRules kDomainSettings;
extern const KindRules kSlide;
// Whether the caller's own record makes it its company's administrator, or the master.
bool isAdministrator(const Caller& caller, ReadView& stored);
bool isMaster(const Caller& caller, ReadView& stored);
// A collection-group query (Rules::checkQuery hands every one here).
void checkCollectionGroupQuery(const Caller& caller, const cloud::Query& query, ReadView& stored);
}  // namespace portals
namespace storage {
extern const KindRules kObject;
extern const KindRules kGroupUpload;
extern const KindRules kProfileImage;
extern const KindRules kUploadsTree;
}  // namespace storage

// ---- shared checks ------------------------------------------------------------------------

[[noreturn]] void deny();

// Whether `path` lies under the caller's company root (never one of the deployment's own
// top-level collections, whatever an address ends in).
bool isOwnCompany(const Caller& caller, const cloud::Path& path);
// A check that allows the request when its path lies under the caller's company root.
void requireOwnCompany(const Caller& caller, const Target& target);
void requireOwnCompany(const Caller& caller, const Target& target, ReadView& stored);

// The caller's own user record: <root>/users/uids/<uid>.
cloud::Path userRecordPath(const Caller& caller);
// Whether the rules of the caller's company (master_admin_control/<root>) let its users chat
// with other companies.
bool crossCompanyAllowed(const Caller& caller, ReadView& stored);
// Whether `uid` is a text naming a user record of the caller's company.
bool isCompanyUser(const Caller& caller, const cloud::Value& uid, ReadView& stored);

// Whether the caller is a member of the group of its company with this id and this name (groups.cpp).
bool isGroupMember(const Caller& caller, std::string_view groupId, std::string_view groupName, ReadView& stored);

const cloud::Value* fieldOf(const std::optional<cloud::Document>& doc, const char* key);
// Whether the key is the same before and after the change (both missing counts as the same).
bool sameField(const cloud::DocumentChange& change, const char* key);
bool isTrue(const cloud::Value* value);
bool textEquals(const std::optional<cloud::Document>& doc, const char* key, const std::string& expected);
// Whether some document of `collection` other than `self` matches `filters`.
bool othersExist(ReadView& view, const cloud::Path& collection, const cloud::Path& self,
                 std::vector<cloud::Filter> filters = {});

}  // namespace kovrel::server::rules
