/*
 * Joins the program folder's file names onto a folder and makes paths absolute; a relative folder
 * stays relative until resolve() is called.
 */
#include "kovrel/engine/project.h"

#include <QCoreApplication>
#include <QDir>

namespace kovrel::engine {

Project Project::fromDataFolder(const QString& folder) {
  Project project;
  project.assetsPath = folder + QLatin1Char('/') + QLatin1String(kAssetsFolderName);
  project.icuDataPath = folder + QLatin1Char('/') + QLatin1String(kIcuDataFileName);
  project.appLibraryPath = folder + QLatin1Char('/') + QLatin1String(kAppLibraryFileName);
  return project;
}

QString Project::resolve(const QString& path) {
  if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
  // With the executable in /opt/demo, "data/app.so" becomes /opt/demo/data/app.so.
  return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(path));
}

}  // namespace kovrel::engine
