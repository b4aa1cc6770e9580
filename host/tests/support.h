#pragma once

// Runs the real kovrel.exe under test: each run gets a fresh program folder holding the program,
// the test engine, the plugin libraries, the recording dwmapi.dll and a data folder, an engine
// script, and reads back what the test engine and dwmapi.dll recorded.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovrel::host::testing {

using nlohmann::json;

// A path of the build (a Unix path under wine) as Windows sees it.
std::filesystem::path BuiltFile(const char* path);

// What the program folder leaves out, to see the program fail.
struct FolderLayout {
  bool engine = true;
  bool appLibrary = true;
  std::vector<std::string> missingLibraries;  // file names of plugin libraries to leave out
};

struct RunOptions {
  // The command line after the program's name (which the run puts first, quoted).
  std::wstring arguments;
  // The run ends, the program killed, once a recorded line satisfies this; else at its exit.
  std::function<bool(const json& line)> until;
  DWORD timeoutMs = 15'000;
  // Runs once the program has started (e.g. drives its window from outside).
  std::function<void()> whileRunning;
};

struct RunResult {
  DWORD exitCode = 0;
  bool killed = false;    // ended by `until`
  bool timedOut = false;  // neither exited nor reached `until` in time
  std::vector<json> calls;       // engine-calls.jsonl
  std::vector<json> dwmCalls;    // dwmapi-calls.jsonl

  // Recorded lines whose `key` is `value` ("call": "hook", "event": "frame").
  std::vector<json> Lines(const char* key, const char* value) const;
  // The position of the first line with `key` = `value` at or after `from`; -1 when there is none.
  int IndexOf(const char* key, const char* value, int from = 0) const;
  int Count(const char* key, const char* value) const { return static_cast<int>(Lines(key, value).size()); }
};

class ProgramFolder {
 public:
  // A fresh folder named after the running test (and `suffix`).
  explicit ProgramFolder(const std::string& suffix = {}, FolderLayout layout = {});

  const std::filesystem::path& path() const { return _path; }
  std::filesystem::path program() const { return _path / "kovrel.exe"; }
  void WriteScript(const json& script) const;
  RunResult Run(const RunOptions& options = {}) const;
  // The recorded lines so far.
  std::vector<json> ReadCalls() const;

 private:
  std::filesystem::path _path;
};

// One run of kovrel.exe with a script, ended by `until`.
RunResult RunWithScript(const json& script, const std::function<bool(const json&)>& until,
                        const std::wstring& arguments = {}, const std::string& suffix = {});

// True for the line recorded when a step or the start printed, snapshotted, or did `event`.
std::function<bool(const json&)> UntilEvent(const std::string& event, const std::string& label = {});

// Sets "LogPixels" for new processes for the life of the object (96 afterwards).
class ScreenDpi {
 public:
  explicit ScreenDpi(DWORD dpi);
  ~ScreenDpi();
};

// The user's app theme value: a DWORD, a text, or none; restored (removed) afterwards.
class AppTheme {
 public:
  explicit AppTheme(std::optional<json> value);
  ~AppTheme();
};

// Runs a Unix shell command (under wine, a Unix program can be started directly) and waits.
DWORD RunUnixShell(const std::string& command, DWORD timeoutMs = 20'000);

// The whole file; empty when it does not exist.
std::string ReadTextFile(const std::filesystem::path& file);

std::string Utf8(const std::wstring& text);
std::wstring Utf16(const std::string& text);

}  // namespace kovrel::host::testing
