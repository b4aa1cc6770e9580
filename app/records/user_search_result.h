#pragma once

// UserSearchResult: one account as the user search function answers it, an element of its JSON
// array. Every key is a text; only `uid` is required. What a search result may become in the
// searcher's contact list is exactly these keys (ContactEntry): nothing else an answer carries is
// ever stored.

#include <QString>

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "records/contact_entry.h"

namespace kovrel::app::records {

struct UserSearchResult {
  QString uid;
  std::optional<QString> email;
  std::optional<QString> firstName;
  std::optional<QString> lastName;
  std::optional<QString> profileImage;
  std::optional<QString> domain;  // the account's e-mail domain

  // nullopt unless `element` is an object with a text `uid`; a key of another kind than text
  // counts as absent.
  static std::optional<UserSearchResult> fromJson(const nlohmann::json& element);

  // "" for an absent name: both empty marks a result whose names come from the account's record.
  QString firstNameText() const { return firstName.value_or(QString()); }
  QString lastNameText() const { return lastName.value_or(QString()); }
  bool hasNames() const { return !firstNameText().isEmpty() || !lastNameText().isEmpty(); }

  // The contact entry this result becomes; nullopt without an e-mail address, which every
  // contact list needs.
  std::optional<ContactEntry> toContactEntry() const;
};

}  // namespace kovrel::app::records
