/*
 * Scans an operator command's argv once, left to right, stopping at the first usage error, and
 * separately checks that a named data folder holds the file a command is going to open.
 */
#include "operators/arguments.h"

#include <filesystem>

namespace kovrel::server::operators {

Arguments parseArguments(int argc, char** argv) {
  Arguments arguments;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // The empty argument and a lone "-" are positional too. For `-5 --data d`, "-5" goes to
    // `positional` and "d" to `dataDir`.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-' || (argument[1] != '-' && argument != "-h")) {
      // A single "-" start is positional, so that negative numbers pass as values.
      arguments.positional.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      arguments.help = true;
    } else if (argument == "--data") {
      if (i + 1 == argc) {
        arguments.error = "--data needs a folder";
        return arguments;
      }
      // The increment consumes the folder, so the loop does not read it again as an argument.
      arguments.dataDir = argv[++i];
    } else if (argument.starts_with("--data=")) {
      arguments.dataDir = argument.substr(7);
    } else {
      arguments.error = "unknown option " + argument;
      return arguments;
    }
  }
  return arguments;
}

std::string checkDataDir(const std::string& dataDir, const char* requiredFile) {
  namespace fs = std::filesystem;
  if (dataDir.empty()) return "--data DIR is required";
  // With an error_code, a path that cannot be examined gives an error text instead of an
  // exception.
  std::error_code ec;
  if (!fs::is_directory(dataDir, ec)) return "no data folder at " + dataDir;
  if (!fs::exists(fs::path(dataDir) / requiredFile, ec)) {
    return dataDir + " holds no " + requiredFile + " (is it the server's data folder?)";
  }
  return {};
}

}  // namespace kovrel::server::operators
