// A stand-in application library: tells the "kovrel/test" channel that it started and with which
// arguments, shows them in its root widget, fails on request ("--throw"), and for the runner's smoke
// test ("--report-window-and-quit") prints its window's state after the first frame and quits.

#include <QCoreApplication>
#include <QLabel>
#include <QStringList>

#include <cstdio>
#include <stdexcept>

#include "kovrel/engine/engine.h"
#include "kovrel/engine/entry_point.h"
#include "kovrel/engine/view.h"

namespace {

void start(kovrel::engine::Engine& engine, const std::vector<std::string>& arguments, const QString& how) {
  QStringList list;
  for (const std::string& argument : arguments) list << QString::fromStdString(argument);
  if (engine.view()) {
    auto* root = new QLabel(list.join(QLatin1Char(' ')));
    root->setObjectName(QStringLiteral("testAppRoot"));
    root->setAutoFillBackground(true);
    engine.view()->setRootWidget(root);
  }
  engine.channel(QStringLiteral("kovrel/test"))
      .invokeMethod(how, list, &engine, [](const QVariant&, std::exception_ptr) {});
  if (list.contains(QStringLiteral("--report-window-and-quit"))) {
    // Registered after the host's own callback, so the host has shown its window by now.
    engine.addNextFrameCallback([&engine, list] {
      QWidget* window = engine.view()->window();
      std::printf("window \"%s\" %dx%d visible=%d arguments=%s\n", qPrintable(window->windowTitle()), window->width(),
                  window->height(), window->isVisible() ? 1 : 0, qPrintable(list.join(QLatin1Char('|'))));
      std::fflush(stdout);
      QCoreApplication::quit();
    });
  }
  if (list.contains(QStringLiteral("--throw"))) throw std::runtime_error("the test app failed on request");
}

}  // namespace

KOVREL_EXPORT_ENTRY_POINT void kovrel_main(kovrel::engine::Engine& engine, const std::vector<std::string>& arguments) {
  start(engine, arguments, QStringLiteral("started"));
}

KOVREL_EXPORT_ENTRY_POINT void other_entry(kovrel::engine::Engine& engine, const std::vector<std::string>& arguments) {
  start(engine, arguments, QStringLiteral("startedOther"));
}
