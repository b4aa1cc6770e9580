// The Linux runner: the program folder's "data" holds the engine's files and the application
// library; the arguments after the program's name go to the application's entry point.

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "runner_window.h"

int main(int argc, char** argv) {
  // Taken before QApplication removes the options it understands: the application gets them all.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());

  QApplication application(argc, argv);

  kovrel::engine::Project project = kovrel::engine::Project::fromDataFolder(QStringLiteral("data"));
  project.entryPointArguments = std::move(arguments);

  kovrel::runner::RunnerWindow window(project);
  if (!window.create()) {
    std::fprintf(stderr, "kovrel: %s\n", qPrintable(window.error()));
    return 1;
  }
  application.exec();
  return 0;
}
