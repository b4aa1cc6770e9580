#pragma once

#include "kovrel/cloud/client/app_options.h"

namespace kovrel::app {

// The cloud settings this build was made for (deployment_settings.h).
cloud::client::AppOptions deploymentOptions();

}  // namespace kovrel::app
