#pragma once

// RegistrationEntry: one self-registration, a document with a generated id in the top-level
// collection "users" (paths.h). A company may register only while no entry holds its domain; the
// registering account is the only one of its company with an entry. Every key holds a text, and
// the keys are snake case, as the functions that read them expect.

#include <QString>

#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

namespace kovrel::app::records {

struct NewAccount;

inline constexpr const char* kRegistrationEmail = "email";
inline constexpr const char* kRegistrationDomain = "domain";
inline constexpr const char* kRegistrationFirstName = "first_name";
inline constexpr const char* kRegistrationMiddleName = "middle_name";
inline constexpr const char* kRegistrationLastName = "last_name";
inline constexpr const char* kRegistrationMobile = "mobile";
inline constexpr const char* kRegistrationCountry = "country";

struct RegistrationEntry {
  QString email;
  QString domain;  // the company root of `email`
  QString firstName;
  QString middleName;
  QString lastName;
  QString mobile;  // the country code followed by the number
  QString country;

  // The entry of an account registering its company.
  static RegistrationEntry of(const NewAccount& account);
  // Missing texts, and values of another kind, read as empty.
  static RegistrationEntry fromSnapshot(const cloud::client::DocumentSnapshot& snapshot);
  static RegistrationEntry fromMap(const cloud::Map& data);
  cloud::Map toMap() const;

  bool operator==(const RegistrationEntry&) const = default;
};

}  // namespace kovrel::app::records
