#pragma once

// DomainAdminRow: one company administrator as the domain list shows it, made from the account's
// UserRecord. It keeps every key of the record, with these set or replaced: `uid` the document id;
// `domain` the company root of the address (its domain, lower-cased: the id of the company's
// collections and of its settings); the names, `mobile`, `country` and the three rule figures
// (`maxUserCreation`, `inactiveTime`, `blockAccount`, which nothing in the program writes into a
// record) "N/A" when null or absent.

#include <QString>
#include <QStringList>

#include <optional>

#include "kovrel/cloud/value.h"

namespace kovrel::app {

inline constexpr const char* kNotAvailable = "N/A";

struct DomainAdminRow {
  cloud::Map fields;

  // Only a record whose isAdmin is the bool true is listed.
  static bool isListed(const cloud::Map& record);
  // nullopt for a record without an address to list it by (no text `email` holding "@").
  static std::optional<DomainAdminRow> fromRecord(const QString& documentId, const cloud::Map& record);

  // The shown text of a key: the text itself, "N/A" for a null or absent value, the value written
  // out for any other kind.
  QString text(const char* key) const;
  QString domain() const { return text("domain"); }
  // The table's columns after "Select": "Yes", then domain, names, e-mail, mobile, country, uid.
  QStringList cells() const;
};

}  // namespace kovrel::app
