#include "records/user_search_result.h"

#include <nlohmann/json.hpp>

#include "records/user_record.h"

namespace kovrel::app::records {
namespace {

std::optional<QString> textOf(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

std::optional<UserSearchResult> UserSearchResult::fromJson(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  auto uid = textOf(element, kUid);
  if (!uid) return std::nullopt;
  UserSearchResult result;
  result.uid = std::move(*uid);
  result.email = textOf(element, kEmail);
  result.firstName = textOf(element, kFirstName);
  result.lastName = textOf(element, kLastName);
  result.profileImage = textOf(element, kProfileImage);
  result.domain = textOf(element, kContactDomain);
  return result;
}

std::optional<ContactEntry> UserSearchResult::toContactEntry() const {
  if (!email) return std::nullopt;
  return ContactEntry{
      .uid = uid,
      .email = *email,
      .firstName = firstName,
      .lastName = lastName,
      .profileImage = profileImage,
      .domain = domain,
  };
}

}  // namespace kovrel::app::records
