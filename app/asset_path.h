#pragma once

// Where the program's images are: the engine project's asset folder (data/assets next to the
// runner). The entry point sets it from the engine; tests and the offscreen screen renderer point
// it at the source tree's app/assets.

#include <QString>

namespace kovrel::app {

// The asset `name` ("logo.png") under the asset folder.
QString assetPath(const QString& name);

void setAssetFolder(const QString& folder);
const QString& assetFolder();

}  // namespace kovrel::app
