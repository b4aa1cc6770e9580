/*
 * Drives the program through a folder on disk: the constructor rebuilds the folder, `WriteScript`
 * puts the script into it, and `Run` starts the program there, polls the recorded JSON lines until
 * the caller's condition holds, and gathers them into a `RunResult`. The script has to be written
 * before `Run`. The registry classes change per-user values for as long as an object lives, so
 * they must be created before the run they are meant to affect. JSON and build paths are UTF-8
 * here, and are converted where a Windows call needs UTF-16.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kovrel::host::testing {

namespace fs = std::filesystem;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call measures, the second fills. Passing the length keeps the terminator out of the
  // result; a length of zero is an error for this function, hence the early return.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring Utf16(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string ReadTextFile(const fs::path& file) {
  // Write sharing is needed because `Run` reads the records while the program may still have them
  // open for writing.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[8192];
  DWORD read = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(handle);
  return text;
}

fs::path BuiltFile(const char* path) {
  // For example, "/build/a.dll" becomes "Z:\\build\\a.dll".
  std::string windows = path;
  if (!windows.empty() && windows[0] == '/') windows = "Z:" + windows;  // wine's drive for the Unix root
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return fs::path(Utf16(windows));
}

namespace {

std::vector<json> readLines(const fs::path& file) {
  std::vector<json> lines;
  std::istringstream in(ReadTextFile(file));
  std::string line;
  while (std::getline(in, line)) {
    // Parses without exceptions. A last line caught half written is dropped, and the next poll
    // finds it complete because the whole file is read again.
    json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

std::string testName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "run";
  for (char& c : name) {
    // Parameterised tests have slashes in their names, which would otherwise create nested
    // folders.
    if (c == '/') c = '-';
  }
  return name;
}

}  // namespace

std::vector<json> RunResult::Lines(const char* key, const char* value) const {
  std::vector<json> found;
  for (const json& line : calls) {
    if (line.contains(key) && line[key] == value) found.push_back(line);
  }
  return found;
}

int RunResult::IndexOf(const char* key, const char* value, int from) const {
  // A negative `from` starts at 0, and one past the end finds nothing.
  for (int i = std::max(0, from); i < static_cast<int>(calls.size()); ++i) {
    if (calls[static_cast<size_t>(i)].contains(key) && calls[static_cast<size_t>(i)][key] == value) return i;
  }
  return -1;
}

ProgramFolder::ProgramFolder(const std::string& suffix, FolderLayout layout) {
  // The name depends only on the test and the suffix, so two folders within one test need
  // different suffixes; the second would erase the first.
  _path = BuiltFile(KOVREL_TEST_RUNS_DIR) / (testName() + (suffix.empty() ? "" : "-" + suffix));
  // Also clears the old records, which could otherwise satisfy `until` before the new run has
  // recorded a line.
  fs::remove_all(_path);
  fs::create_directories(_path / "data" / "assets");
  std::ofstream(_path / "data" / "icudtl.dat").close();
  if (layout.appLibrary) std::ofstream(_path / "data" / "app.so").close();
  const auto copy = [&](const char* built) {
    const fs::path from = BuiltFile(built);
    for (const std::string& missing : layout.missingLibraries) {
      // Compares the bare file name, extension included, with the names to leave out.
      if (from.filename() == missing) return;
    }
    fs::copy_file(from, _path / from.filename(), fs::copy_options::overwrite_existing);
  };
  copy(KOVREL_HOST_PROGRAM);
  if (layout.engine) copy(KOVREL_TEST_ENGINE);
  copy(KOVREL_DWMAPI_RECORDER);
  for (const char* plugin : {KOVREL_PLUGIN_FILE_SELECTOR, KOVREL_PLUGIN_GEOLOCATION, KOVREL_PLUGIN_PERMISSIONS,
                             KOVREL_PLUGIN_URL_LAUNCHER}) {
    copy(plugin);
  }
}

void ProgramFolder::WriteScript(const json& script) const {
  // The temporary stream closes at the end of the statement, so the script is complete before the
  // program can read it.
  std::ofstream(_path / "engine-script.json") << script.dump(2);
}

std::vector<json> ProgramFolder::ReadCalls() const { return readLines(_path / "engine-calls.jsonl"); }

RunResult ProgramFolder::Run(const RunOptions& options) const {
  // The quotes keep a path with spaces in one piece. The string stays non-const because
  // `CreateProcessW` may write to its command line buffer.
  std::wstring commandLine = L"\"" + program().wstring() + L"\"";
  if (!options.arguments.empty()) commandLine += L" " + options.arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  RunResult result;
  // The recording dwmapi.dll beside the program is taken instead of the system's.
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", L"dwmapi=n,b");
  // A null environment makes the program inherit the override set just above. Its working
  // directory is the program folder.
  if (!CreateProcessW(program().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, _path.c_str(),
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << Utf8(program().wstring()) << ": " << GetLastError();
    return result;
  }
  // Runs on this thread and blocks the polling. The deadline is taken afterwards, so its time does
  // not count against `timeoutMs`.
  if (options.whileRunning) options.whileRunning();
  const ULONGLONG deadline = GetTickCount64() + options.timeoutMs;
  bool exited = false;
  while (GetTickCount64() < deadline) {
    // The wait doubles as the 20 ms pause between polls.
    if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
      exited = true;
      break;
    }
    if (options.until) {
      bool reached = false;
      // Every poll tests the lines from the start again, so `until` sees the same line many times
      // and should not keep state.
      for (const json& line : ReadCalls()) reached = reached || options.until(line);
      if (reached) {
        TerminateProcess(process.hProcess, 99);
        // `TerminateProcess` only starts the end. Waiting lets the process finish before its files
        // are read, or removed by a later run. Code 99 marks a run ended by `until`, 98 a timeout.
        WaitForSingleObject(process.hProcess, 5000);
        result.killed = true;
        exited = true;
        break;
      }
    }
  }
  if (!exited) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 98);
    WaitForSingleObject(process.hProcess, 5000);
  }
  GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Read again after the process has ended, so lines recorded after the matching one are included.
  result.calls = ReadCalls();
  result.dwmCalls = readLines(_path / "dwmapi-calls.jsonl");
  return result;
}

RunResult RunWithScript(const json& script, const std::function<bool(const json&)>& until,
                        const std::wstring& arguments, const std::string& suffix) {
  ProgramFolder folder(suffix);
  folder.WriteScript(script);
  RunOptions options;
  options.arguments = arguments;
  options.until = until;
  RunResult result = folder.Run(options);
  // Not fatal, so the caller still gets whatever was recorded.
  EXPECT_FALSE(result.timedOut) << "the run reached neither its end nor its last step";
  return result;
}

std::function<bool(const json&)> UntilEvent(const std::string& event, const std::string& label) {
  // Captures copies, since the arguments may be temporaries gone by the time the run polls.
  // `UntilEvent("snapshot", "done")` accepts a line with event "snapshot" and label "done"; an
  // empty label accepts any.
  return [event, label](const json& line) {
    const bool matches = (line.contains("event") && line["event"] == event) || (line.contains("call") && line["call"] == event);
    return matches && (label.empty() || (line.contains("label") && line["label"] == label));
  };
}

namespace {

constexpr const wchar_t* kDesktopKey = L"Control Panel\\Desktop";
constexpr const wchar_t* kThemeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

void setLogPixels(DWORD dpi) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
}

}  // namespace

ScreenDpi::ScreenDpi(DWORD dpi) { setLogPixels(dpi); }
ScreenDpi::~ScreenDpi() { setLogPixels(96); }

AppTheme::AppTheme(std::optional<json> value) {
  // Removed first, so that "no value" really means absent, whatever was there before.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme");
  if (!value) return;
  if (value->is_number_integer()) {
    const DWORD dword = value->get<DWORD>();
    RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", REG_DWORD, &dword, sizeof dword);
  } else {
    // Anything but an integer must be a JSON string; `get` throws for other types.
    const std::wstring text = Utf16(value->get<std::string>());
    RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
}

AppTheme::~AppTheme() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme"); }

DWORD RunUnixShell(const std::string& command, DWORD timeoutMs) {
  // The command sits inside double quotes, so it must not contain any itself.
  std::wstring commandLine = L"/bin/sh -c \"" + Utf16(command) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return GetLastError();
  }
  // Stays 1 when the wait times out. A failed start returns the Windows error instead, so not
  // every nonzero result comes from the command.
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace kovrel::host::testing
