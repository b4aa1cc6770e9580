/*
 * Holds one process-wide folder path, empty until setAssetFolder() runs, which assetPath() reads
 * anew on each call.
 */
#include "asset_path.h"

#include <QDir>

namespace kovrel::app {
namespace {

QString& folder() {
  static QString value;
  return value;
}

}  // namespace

QString assetPath(const QString& name) { return QDir(folder()).filePath(name); }

void setAssetFolder(const QString& path) { folder() = path; }

const QString& assetFolder() { return folder(); }

}  // namespace kovrel::app
