/*
 * Copies the deployment's constants into the options object that the cloud client takes,
 * converting each from UTF-8 to QString.
 */
#include "deployment_options.h"

#include <string_view>

#include "deployment_settings.h"

namespace kovrel::app {

namespace {

// Passes the length along because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace

// Builds a new object on each call, so a caller may change its copy freely.
cloud::client::AppOptions deploymentOptions() {
  cloud::client::AppOptions options;
  options.apiKey = text(deployment::kApiKey);
  options.appId = text(deployment::kAppId);
  options.messagingSenderId = text(deployment::kMessagingSenderId);
  options.projectId = text(deployment::kProjectId);
  options.authDomain = text(deployment::kAuthDomain);
  options.storageBucket = text(deployment::kStorageBucket);
  options.measurementId = text(deployment::kMeasurementId);
  options.serverAddress = text(deployment::kServerUrl);
  options.functionsBaseAddress = text(deployment::kFunctionsUrl);
  options.functionsRegion = text(deployment::kFunctionsRegion);
  return options;
}

}  // namespace kovrel::app
