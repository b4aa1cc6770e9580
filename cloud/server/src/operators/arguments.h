#pragma once

#include <string>
#include <vector>

namespace kovrel::server::operators {

// The arguments of an operator command: `--data DIR` (or `--data=DIR`), `--help`/`-h`, and the
// positional arguments in order. A "--" ends the options, so that a value such as "--x" can be
// given. Any other "--" option is a usage error.
struct Arguments {
  std::string dataDir;
  bool help = false;
  std::vector<std::string> positional;
  std::string error;  // empty when the arguments parsed
};

Arguments parseArguments(int argc, char** argv);

// Checks that `dataDir` holds a server's data: an operator's typo must not create a new, empty
// deployment. Returns an error text, empty when the folder is usable.
std::string checkDataDir(const std::string& dataDir, const char* requiredFile);

}  // namespace kovrel::server::operators
