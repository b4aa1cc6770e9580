#pragma once

#include <QString>

namespace kovrel::cloud::client {

// The deployment settings an App is initialised with. Only the addresses are used to reach the
// server; the other settings identify the deployment and are kept for the program to read.
struct AppOptions {
  QString apiKey;
  QString appId;
  QString messagingSenderId;
  QString projectId;
  QString authDomain;
  QString storageBucket;
  QString measurementId;
  // Where kovrel-cloud answers, e.g. "http://127.0.0.1:8417".
  QString serverAddress;
  // Base of the HTTPS functions; "<serverAddress>/functions" when empty.
  QString functionsBaseAddress;
  QString functionsRegion;
};

}  // namespace kovrel::cloud::client
