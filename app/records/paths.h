#pragma once

// Where the records live. Every record of a company sits under one root collection, the company
// root of its people's addresses (cloud::companyRoot: the e-mail domain, lower-cased), which the
// server's rules check with the same function; the deployment's own collections sit beside them.
// Paths are "/"-joined segments.

#include <QString>

namespace kovrel::app::records {

// The text after the last "@" (the whole text when it holds none), as typed.
QString emailDomain(const QString& email);
// The root collection of the address's company.
QString companyRoot(const QString& email);
// Whether two addresses belong to one company: equal roots.
bool sameCompany(const QString& email, const QString& otherEmail);

// Whether `text` can stand in a path as one segment exactly (not empty, no "/", not "." or "..",
// no control character). Ids and domains that come from records or answers are checked with it
// before they become part of a path.
bool isPathSegment(const QString& text);

// "<root>/users/uids": every account record of the company.
QString userRecordsPath(const QString& email);
// "<root>/users/uids/<uid>": a UserRecord.
QString userRecordPath(const QString& uid, const QString& email);
// "<root>/users/uids/<owner uid>/addedUsers": a user's contact list.
QString contactListPath(const QString& ownerUid, const QString& ownerEmail);
// "<root>/users/uids/<owner uid>/addedUsers/<contact uid>": one ContactEntry.
QString contactEntryPath(const QString& ownerUid, const QString& ownerEmail, const QString& contactUid);
// "master_admin_control/<root>": the company's DomainRules.
QString domainRulesPath(const QString& email);
// "users": the top-level collection of RegistrationEntry documents.
QString registrationEntriesPath();

// A conversation of two users: their user ids sorted as strings, joined by "_".
QString chatRoomId(const QString& uid, const QString& otherUid);
// "<root>/chats/<room id>": a conversation inside the company of `email`.
QString chatRoomPath(const QString& email, const QString& roomId);
// "shared_chats/chats/<room id>": a conversation between two companies.
QString sharedChatRoomPath(const QString& roomId);

// "typing_status/<typer uid>_<peer uid>": the TypingMarker that exists while `typerUid` types to
// `peerUid` (not sorted: one marker per direction, whichever room they type in).
QString typingMarkerPath(const QString& typerUid, const QString& peerUid);

// The file storage folder of a conversation's attachments: "chat_uploads/<root>/<room id>" inside
// the company of `email`, "chat_uploads/shared/<room id>" between two companies.
QString chatUploadFolder(const QString& email, const QString& roomId);
QString sharedChatUploadFolder(const QString& roomId);
// The name an attachment is stored under in its folder: a new random id, "_" and the picked file's
// name made one valid segment (its "/" and control characters replaced, cut to a length that fits).
// A new name each time, so one upload never lands on another's object.
QString attachmentObjectName(const QString& fileName);

}  // namespace kovrel::app::records
