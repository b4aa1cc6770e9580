#pragma once

// ContactEntry: one contact in a user's contact list,
// "<owner's root>/users/uids/<owner uid>/addedUsers/<contact uid>" (paths.h). Each write replaces
// the entry whole (set without merge). Readers rely on the document id and on `email`.

#include <QString>

#include <optional>

#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

namespace kovrel::app::records {

// Keys of ContactEntry besides those it shares with UserRecord (uid, email, firstName, lastName,
// profileImage).
inline constexpr const char* kContactDomain = "domain";

struct ContactEntry {
  QString uid;  // the contact's user id: the document id, written as `uid` too
  QString email;
  std::optional<QString> firstName = std::nullopt;
  std::optional<QString> lastName = std::nullopt;
  std::optional<QString> profileImage = std::nullopt;
  std::optional<QString> domain = std::nullopt;  // the contact's company, as the user search gives it

  // nullopt for an entry without a text `email`: the lists skip those.
  static std::optional<ContactEntry> fromSnapshot(const cloud::client::DocumentSnapshot& snapshot);
  static std::optional<ContactEntry> fromMap(QString uid, const cloud::Map& data);
  // `uid`, `email` and every other key that is set.
  cloud::Map toMap() const;

  bool operator==(const ContactEntry&) const = default;
};

}  // namespace kovrel::app::records
