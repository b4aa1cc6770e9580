#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace kovrel::cloud::client {

// What an HTTPS function answered: any status is an answer, not an error.
struct HttpsResponse {
  int status = 0;
  QByteArray body;

  // The body as JSON; null when it is not JSON.
  nlohmann::json json() const;
};

}  // namespace kovrel::cloud::client
