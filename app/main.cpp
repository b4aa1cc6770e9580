// The application library's entry point, run by the engine on its user-interface thread once the
// Qt application exists. For now it connects the program to the deployment's cloud; the root
// application and the service registry join it as they are built.

#include <QCoreApplication>
#include <QDebug>

#include <exception>

#include "deployment_options.h"
#include "kovrel/cloud/client/app.h"

extern "C" __attribute__((visibility("default"))) int kovrel_app_main(int /*argc*/, char** /*argv*/) {
  try {
    if (!kovrel::cloud::client::App::isInitialized()) kovrel::cloud::client::App::initialize(kovrel::app::deploymentOptions());
    return 0;
  } catch (const std::exception& error) {
    qCritical().noquote() << QStringLiteral("Uncaught error during start-up: ") + QString::fromUtf8(error.what());
    return 1;
  }
}
