#pragma once

// What a path is, as far as the rules care: the one classification that every area's rules read.
// A document path and a file storage path are classified here, and nowhere else, into a PathKind;
// rules.cpp hands each kind to the rules of its area (area.h).
//
// An area that takes a new kind of record adds its kind to PathKind, recognises its paths in
// classifyDocument() or classifyObject() (paths.cpp), writes the kind's KindRules in its area file
// and names them in rulesFor() (rules.cpp). A kind without rules is refused (default deny).

#include <string_view>

#include "kovrel/cloud/path.h"
#include "store/document_store.h"

namespace kovrel::server::rules {

// Fixed names of the deployment's own top-level collections and of the account records' paths.
inline constexpr std::string_view kUsers = "users";  // <root>/users/uids/<uid>, and the registration log
inline constexpr std::string_view kUids = "uids";
inline constexpr std::string_view kAddedUsers = "addedUsers";            // <root>/users/uids/<uid>/addedUsers/<contact>
inline constexpr std::string_view kDomainRules = "master_admin_control";  // master_admin_control/<root>
// Chats: <root>/chats/<room>/<message>, shared_chats/chats/<room>/<message> for rooms across
// companies, typing_status/<typer>_<peer>, and the attachments chat_uploads/<root>/<room>/<object>
// and chat_uploads/shared/<room>/<object>.
inline constexpr std::string_view kChats = "chats";
inline constexpr std::string_view kSharedChats = "shared_chats";
inline constexpr std::string_view kTypingStatus = "typing_status";
inline constexpr std::string_view kChatUploads = "chat_uploads";
inline constexpr std::string_view kSharedUploads = "shared";
// Groups: <root>/group_chat_name/grp_uids/<groupId> is the record of a group, and
// <root>/group_chats/<groupName>/<groupId>/messages/<id> and .../typing/<uid> are its messages and
// typing markers.
inline constexpr std::string_view kGroupChatName = "group_chat_name";
inline constexpr std::string_view kGroupUids = "grp_uids";
inline constexpr std::string_view kGroupChats = "group_chats";
inline constexpr std::string_view kGroupMessages = "messages";
inline constexpr std::string_view kGroupTyping = "typing";
// File storage: group_chats/<root>/<groupName>/<groupId>/uploads/... holds a group's attachments,
// profile_images/<root>/<uid>.jpg a user's picture.
inline constexpr std::string_view kGroupUploads = "uploads";
inline constexpr std::string_view kProfileImages = "profile_images";
inline constexpr std::string_view kProfileImageSuffix = ".jpg";
// Portals: domains/<domain> holds the master's settings of a domain; the storage folder Kovrel_App
// the administrator portal's slides.
inline constexpr std::string_view kDomainSettings = "domains";
inline constexpr std::string_view kSlides = "Kovrel_App";

enum class PathKind {
  // Company records (company.cpp): any path that no area claims, a record of the company whose root
  // is its first segment.
  CompanyRecord,

  // Accounts (accounts.cpp).
  UsersTree,          // anything else under <root>/users, the document <root>/users included
  UserRecord,         // <root>/users/uids/<uid>
  ContactEntry,       // <root>/users/uids/<uid>/addedUsers/<contact uid>
  ContactList,        // the collection <root>/users/uids/<uid>/addedUsers
  DomainRules,        // master_admin_control/<root>
  RegistrationEntry,  // users/<id>

  // Chats (chats.cpp).
  ChatRoom,      // the collections <root>/chats/<room> and shared_chats/chats/<room>
  ChatMessage,   // <root>/chats/<room>/<id>, shared_chats/chats/<room>/<id>
  ChatsTree,     // anything else under <root>/chats, shared_chats and typing_status
  TypingMarker,  // typing_status/<typer>_<peer>

  // Groups (groups.cpp). A kind that names a document names the collection of such documents too.
  GroupsTree,         // anything else under <root>/group_chat_name and <root>/group_chats
  GroupRecord,        // <root>/group_chat_name/grp_uids/<groupId>
  GroupMessage,       // <root>/group_chats/<groupName>/<groupId>/messages/<id>
  GroupTypingMarker,  // <root>/group_chats/<groupName>/<groupId>/typing/<uid>

  // Portals (portals.cpp).
  DomainSettings,  // domains/<domain>, and the collection domains
  Slide,           // storage: Kovrel_App/<name>, the folder itself and anything below it

  // File storage (storage.cpp).
  GroupUpload,    // group_chats/<root>/<groupName>/<groupId>/uploads/<name>, and deeper
  ProfileImage,   // profile_images/<root>/<uid>.jpg
  UploadsTree,    // anything else under group_chats and profile_images
  StorageObject,  // every other object and folder
  ChatUpload,     // chats.cpp: chat_uploads/<root or "shared">/<room>/<object>, and its folders
};

struct Target {
  PathKind kind = PathKind::CompanyRecord;
  const cloud::Path* path = nullptr;  // the classified path; the views below point into it
  std::string_view owner;             // user records and contact entries: the uid of the record;
                                      // group typing markers: the typing user's uid; profile
                                      // images: the pictured user's uid
  std::string_view contact;           // contact entries: the contact's uid
  std::string_view room;              // messages, rooms and chat uploads: the room id; typing markers: their id
  std::string_view root;              // group uploads and profile images: the company's segment
  std::string_view group;             // group records, messages, markers and uploads: the group's id
  std::string_view groupName;         // group messages, markers and uploads: the name segment
};

// A document or collection path of the document store.
Target classifyDocument(const cloud::Path& path);
// An object or folder path of file storage.
Target classifyObject(const cloud::Path& path);
// The kind of the documents of a collection (what classifyDocument() says of a path one segment
// longer).
PathKind classifyDocumentsOf(const cloud::Path& collection);

}  // namespace kovrel::server::rules
