// Renders the account screens offscreen into PNG files, for looking at them without a display:
//
//   kovrel_app_screens <output folder>
//
// writes signin.png, register.png, country.png (the registration's country dialog) and home.png. The default cloud app points at an address where
// nothing answers, so the home page shows no user's details.

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>

#include "asset_path.h"
#include "deployment_options.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/toolkit/service_registry.h"
#include "my_app.h"
#include "pages/auth_gate.h"
#include "pages/home_page.h"
#include "pages/login_or_register.h"
#include "pages/register_page.h"
#include "start_up.h"

namespace {

constexpr QSize kWindowSize{900, 820};

bool save(QWidget& widget, const QDir& folder, const QString& name) {
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  const QString file = folder.filePath(name);
  if (!widget.grab().save(file)) {
    std::fprintf(stderr, "kovrel_app_screens: cannot write %s\n", qPrintable(file));
    return false;
  }
  std::printf("%s\n", qPrintable(file));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kovrel-app-screens"));

  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  QDir().mkpath(folder.path());
  kovrel::app::setAssetFolder(QStringLiteral(KOVREL_APP_ASSETS_DIR));

  kovrel::cloud::client::AppOptions options = kovrel::app::deploymentOptions();
  options.serverAddress = QStringLiteral("http://127.0.0.1:9");
  kovrel::cloud::client::App& cloud = kovrel::cloud::client::App::initialize(options);
  kovrel::engine::Messenger platform;
  kovrel::toolkit::ServiceRegistry services;
  const kovrel::app::AppContext context = kovrel::app::makeAppContext(cloud, platform, services);

  kovrel::app::MyApp root(context);
  root.resize(kWindowSize);
  root.show();
  bool saved = save(root, folder, QStringLiteral("signin.png"));
  root.gate()->loginOrRegister()->togglePages();
  saved = save(root, folder, QStringLiteral("register.png")) && saved;
  auto* registration = qobject_cast<kovrel::app::RegisterPage*>(root.gate()->loginOrRegister()->page());
  QLineEdit* country = registration->field(kovrel::app::account_form::Field::country)->controller();
  QMouseEvent press(QEvent::MouseButtonRelease, QPointF(4, 4), country->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(country, &press);
  saved = save(root, folder, QStringLiteral("country.png")) && saved;

  kovrel::app::HomePage homePage(context);
  homePage.resize(kWindowSize);
  homePage.show();
  saved = save(homePage, folder, QStringLiteral("home.png")) && saved;
  return saved ? 0 : 1;
}
