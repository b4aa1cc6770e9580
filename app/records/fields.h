#pragma once

// Reading and writing single values of a record's map, the way every record type here does:
// texts as UTF-8, a value of another kind than asked for counts as absent.

#include <QString>

#include <optional>

#include "kovrel/cloud/value.h"

namespace kovrel::app::records::fields {

inline cloud::Value text(const QString& value) { return value.toStdString(); }

inline const cloud::Value* find(const cloud::Map& data, const char* key) {
  const auto it = data.find(key);
  return it == data.end() ? nullptr : &it->second;
}

inline std::optional<QString> textOf(const cloud::Map& data, const char* key) {
  const cloud::Value* value = find(data, key);
  if (!value || !value->isText()) return std::nullopt;
  return QString::fromStdString(value->asText());
}

// False unless the key holds the bool true.
inline bool flagOf(const cloud::Map& data, const char* key) {
  const cloud::Value* value = find(data, key);
  return value && value->isBool() && value->asBool();
}

inline std::optional<std::int64_t> integerOf(const cloud::Map& data, const char* key) {
  const cloud::Value* value = find(data, key);
  if (!value || !value->isInteger()) return std::nullopt;
  return value->asInteger();
}

}  // namespace kovrel::app::records::fields
