/*
 * Converts contacts between stored maps and ContactEntry values. Reading passes the document id
 * and the data to fromMap, which needs a text email and takes the other keys as optional; toMap
 * goes the other way.
 */
#include "records/contact_entry.h"

#include "kovrel/cloud/client/document_snapshot.h"
#include "records/fields.h"
#include "records/user_record.h"

namespace kovrel::app::records {

std::optional<ContactEntry> ContactEntry::fromSnapshot(const cloud::client::DocumentSnapshot& snapshot) {
  return fromMap(snapshot.id(), snapshot.data());
}

// The id comes from the caller, so a `uid` key inside `data` is never consulted, even when it
// differs.
std::optional<ContactEntry> ContactEntry::fromMap(QString uid, const cloud::Map& data) {
  auto email = fields::textOf(data, kEmail);
  if (!email) return std::nullopt;
  ContactEntry entry;
  entry.uid = std::move(uid);
  entry.email = std::move(*email);
  entry.firstName = fields::textOf(data, kFirstName);
  entry.lastName = fields::textOf(data, kLastName);
  entry.profileImage = fields::textOf(data, kProfileImage);
  entry.domain = fields::textOf(data, kContactDomain);
  return entry;
}

cloud::Map ContactEntry::toMap() const {
  cloud::Map map{{kUid, fields::text(uid)}, {kEmail, fields::text(email)}};
  // Unset fields leave no key at all, rather than a null. As an entry is written whole, clearing
  // `domain` here makes the key vanish from the stored document.
  const auto put = [&map](const char* key, const std::optional<QString>& value) {
    if (value) map[key] = fields::text(*value);
  };
  put(kFirstName, firstName);
  put(kLastName, lastName);
  put(kProfileImage, profileImage);
  put(kContactDomain, domain);
  return map;
}

}  // namespace kovrel::app::records
