#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kovrel/cloud/path.h"
#include "kovrel/cloud/value.h"

namespace kovrel::cloud {

struct Document {
  Path path;
  Map fields;
  Timestamp createTime;
  Timestamp updateTime;
  // Store-wide commit sequence number of the commit that last wrote this document; increases with
  // every commit, so it serves as the document's version for transaction preconditions.
  std::int64_t version = 0;

  // Value at a dotted field path ("a.b" looks into map "a"); nullptr when absent.
  const Value* field(std::string_view fieldPath) const;

  bool operator==(const Document&) const = default;
};

// A dotted field path such as "profile.name", split into its keys. Every key must be non-empty.
std::vector<std::string> splitFieldPath(std::string_view fieldPath);
const Value* lookupField(const Map& fields, std::string_view fieldPath);

}  // namespace kovrel::cloud
