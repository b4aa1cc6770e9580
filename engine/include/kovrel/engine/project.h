#pragma once

// What the engine is started from: the paths of its asset folder, its ICU data file and the
// application library, the name of the application's entry point and the arguments it is given.
// Relative paths are resolved against the executable's folder.

#include <QString>

#include <string>
#include <vector>

namespace kovrel::engine {

struct Project {
  QString assetsPath;
  QString icuDataPath;
  QString appLibraryPath;
  QString entryPointName;  // empty: kDefaultEntryPointName
  std::vector<std::string> entryPointArguments;

  // The layout of the program folder: <folder>/assets, <folder>/icudtl.dat, <folder>/app.so.
  static Project fromDataFolder(const QString& folder);

  // `path` made absolute against the executable's folder (unchanged when already absolute).
  static QString resolve(const QString& path);
};

inline constexpr const char* kAssetsFolderName = "assets";
inline constexpr const char* kIcuDataFileName = "icudtl.dat";
inline constexpr const char* kAppLibraryFileName = "app.so";

}  // namespace kovrel::engine
