#pragma once

// The one symbol the engine looks up in the application library. The application defines
//
//   KOVREL_EXPORT_ENTRY_POINT void kovrel_main(kovrel::engine::Engine& engine,
//                                              const std::vector<std::string>& arguments) { ... }
//
// The engine calls it once, on the UI thread, from its event loop (so plugins registered after the
// engine was created are in place); `arguments` are the command-line arguments after the program's
// name, UTF-8, in order. The function returns once it has started the application; an exception
// escaping it is reported on the console.

#include <string>
#include <vector>

namespace kovrel::engine {
class Engine;
}

#define KOVREL_EXPORT_ENTRY_POINT extern "C" __attribute__((visibility("default")))

namespace kovrel::engine {

using EntryPoint = void (*)(Engine& engine, const std::vector<std::string>& arguments);

// The entry point's name when the project leaves it empty.
inline constexpr const char* kDefaultEntryPointName = "kovrel_main";

}  // namespace kovrel::engine
