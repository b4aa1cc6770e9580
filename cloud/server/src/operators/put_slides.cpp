// kovrel-cloud put-slides: stores the administrator portal's slides, pictures that no client may
// upload, in the storage folder Kovrel_App under their own file names.

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "kovrel/cloud/error.h"
#include "operators/arguments.h"
#include "operators/operators.h"
#include "rules/paths.h"
#include "storage/file_storage.h"

namespace kovrel::server::operators {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = R"(usage: kovrel-cloud put-slides --data DIR FILE...

Stores each FILE (a PNG or JPEG picture) as a slide of the administrator portal: the storage
object Kovrel_App/<file name> of the data folder DIR, replacing a slide of that name. The portal
shows the slides in the order of their names, captioned "Create User", "Change User Account",
"Block/Unblock/Delete User" and "Support – Contact Us".
)";

int fail(const std::string& message) {
  std::cerr << "kovrel-cloud put-slides: " << message << '\n';
  return 1;
}

// The picture's type from its first bytes; empty for anything else.
std::string pictureType(const std::string& bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  return {};
}

}  // namespace

int runPutSlides(int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (arguments.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!arguments.error.empty() || arguments.positional.empty() || arguments.dataDir.empty()) {
    std::cerr << "kovrel-cloud put-slides: "
              << (arguments.error.empty() ? std::string("expected --data DIR and at least one file") : arguments.error)
              << "\n\n"
              << kUsage;
    return 2;
  }
  std::error_code ec;
  if (!fs::is_directory(arguments.dataDir, ec)) return fail("there is no data folder " + arguments.dataDir);

  try {
    FileStorage storage(arguments.dataDir);
    for (const auto& file : arguments.positional) {
      std::ifstream in(file, std::ios::binary | std::ios::ate);
      if (!in) return fail("cannot read " + file);
      std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
      in.seekg(0);
      if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return fail("cannot read " + file);
      const auto type = pictureType(bytes);
      if (type.empty()) return fail(file + " is not a PNG or JPEG picture");
      cloud::Path path;
      try {
        path = cloud::Path::fromSegments({std::string(rules::kSlides), fs::path(file).filename().string()});
      } catch (const cloud::Error& error) {
        return fail("the name of " + file + " cannot name a slide: " + error.what());
      }
      const auto stored = storage.putBytes(path, bytes, type);
      std::cout << stored.path.str() << ' ' << stored.size << " bytes\n";
    }
    return 0;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace kovrel::server::operators
