#include "records/registration_entry.h"

#include "kovrel/cloud/client/document_snapshot.h"
#include "records/fields.h"
#include "records/paths.h"
#include "records/user_record.h"

namespace kovrel::app::records {

RegistrationEntry RegistrationEntry::of(const NewAccount& account) {
  return {account.email,      companyRoot(account.email), account.firstName, account.middleName,
          account.lastName,   account.mobile,             account.country};
}

RegistrationEntry RegistrationEntry::fromSnapshot(const cloud::client::DocumentSnapshot& snapshot) {
  return fromMap(snapshot.data());
}

RegistrationEntry RegistrationEntry::fromMap(const cloud::Map& data) {
  const auto text = [&data](const char* key) { return fields::textOf(data, key).value_or(QString()); };
  return {text(kRegistrationEmail),      text(kRegistrationDomain),   text(kRegistrationFirstName),
          text(kRegistrationMiddleName), text(kRegistrationLastName), text(kRegistrationMobile),
          text(kRegistrationCountry)};
}

cloud::Map RegistrationEntry::toMap() const {
  return {
      {kRegistrationEmail, fields::text(email)},
      {kRegistrationDomain, fields::text(domain)},
      {kRegistrationFirstName, fields::text(firstName)},
      {kRegistrationMiddleName, fields::text(middleName)},
      {kRegistrationLastName, fields::text(lastName)},
      {kRegistrationMobile, fields::text(mobile)},
      {kRegistrationCountry, fields::text(country)},
  };
}

}  // namespace kovrel::app::records
