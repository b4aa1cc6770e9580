#pragma once

// The latest state of one record, as a live document delivers it, for tests that wait on what
// the program wrote.

#include <QString>

#include <optional>
#include <string>

#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/database.h"
#include "records/user_record.h"
#include "support/run.h"

namespace kovrel::app::testing {

class RecordWatch {
 public:
  RecordWatch(cloud::client::App& app, const QString& path)
      : _registration(app.database().doc(path).listen([this](const cloud::client::DocumentSnapshot& snapshot) {
          _fields = snapshot.data();
        })) {}

  std::optional<std::string> status() const {
    auto it = _fields.find(records::kStatus);
    if (it == _fields.end() || !it->second.isText()) return std::nullopt;
    return it->second.asText();
  }
  bool waitForStatus(const std::string& expected) const {
    return cloud::client::testing::waitUntil([&] { return status() == expected; });
  }
  const cloud::Map& fields() const { return _fields; }

 private:
  cloud::Map _fields;
  cloud::client::ListenerRegistration _registration;
};

}  // namespace kovrel::app::testing
