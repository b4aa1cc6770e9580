#pragma once

// Writes as the document routes and the live connection's commit message take them on the wire,
// and numbered texts for the tests that make many of them.

#include <string>

#include <nlohmann/json.hpp>

namespace kovrel::server::testing {

inline nlohmann::json setWrite(const std::string& path, const nlohmann::json& fields) {
  return {{"kind", "set"}, {"path", path}, {"fields", fields}};
}

// `prefix` followed by `n` (GCC 12 warns falsely about `"literal" + std::to_string(n)`).
inline std::string numbered(std::string prefix, long long n) {
  prefix += std::to_string(n);
  return prefix;
}

}  // namespace kovrel::server::testing
