// Start-up figures of kovrel.exe with the test engine, over repeated runs in one program folder:
//   start to engine creation  CreateProcess until the engine's createViewController
//   first frame to shown      the engine's first frame until the window's first WM_SHOWWINDOW
//   idle CPU                  the program's user + kernel time over 3 s once it is shown
//
//   kovrel_host_bench FOLDER [RUNS]   (FOLDER holds kovrel.exe, the test engine and the plugins)

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// The performance counter is shared by all processes, so these times can be compared with those
// the engine logs. With 10,000,000 ticks a second, 25,000,000 ticks give 2500 ms.
double nowMs() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Reads the log while the program may still be writing it, hence the sharing flags. A log that
// does not exist yet gives an empty list, so the caller can just poll again.
std::vector<json> readLog(const std::wstring& path) {
  std::vector<json> lines;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  std::string text;
  char buffer[8192];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(file);
  size_t start = 0;
  // Takes only lines that already end in a newline; a half-written last line is left for the next
  // call, which reads the file from the start again.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    json line = json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_discarded()) lines.push_back(std::move(line));
  }
  return lines;
}

// Returns the first match as a pointer into lines, valid only until that vector changes.
const json* find(const std::vector<json>& lines, const char* key, const char* value) {
  for (const json& line : lines) {
    // The key is checked first because indexing a const object with a missing key is undefined.
    if (line.contains(key) && line[key] == value) return &line;
  }
  return nullptr;
}

// Sums kernel and user time of all the process's threads. FILETIME counts 100 ns units, 10,000 to
// the millisecond: 1,500,000 units are 150 ms.
double cpuMs(HANDLE process) {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(process, &created, &exited, &kernel, &user);
  const auto ticks = [](FILETIME time) { return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10'000.0;
}

void report(const char* what, std::vector<double> values) {
  // Sorting puts the minimum first and the maximum last. For an even count the median is the upper
  // middle value: with 10 runs, index 5, the sixth smallest.
  std::sort(values.begin(), values.end());
  if (values.empty()) {
    std::printf("%-28s no values\n", what);
    return;
  }
  std::printf("%-28s median %8.2f ms   min %8.2f   max %8.2f   (%zu runs)\n", what, values[values.size() / 2],
              values.front(), values.back(), values.size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kovrel_host_bench FOLDER [RUNS]\n");
    return 2;
  }
  const std::wstring folder = argv[1];
  const int runs = argc > 2 ? _wtoi(argv[2]) : 10;
  const std::wstring log = folder + L"\\engine-calls.jsonl";
  DeleteFileW((folder + L"\\engine-script.json").c_str());

  std::vector<double> toEngine, frameToShown, idleCpu, startCpu;
  for (int run = 0; run < runs; ++run) {
    // Otherwise the previous run's "shown" event would end the polling at once.
    DeleteFileW(log.c_str());
    // Quoted for folders with spaces, and kept in a non-const string because CreateProcessW may
    // write to its command line buffer.
    std::wstring commandLine = L"\"" + folder + L"\\kovrel.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const double started = nowMs();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process)) {
      std::fprintf(stderr, "cannot start kovrel.exe: %lu\n", GetLastError());
      return 1;
    }
    const json* frame = nullptr;
    const json* shown = nullptr;
    const json* created = nullptr;
    std::vector<json> lines;
    // The pointers refer into lines, so all three are looked up again after every read. Polling
    // every 5 ms does not blur the figures, which come from the logged times.
    for (const double deadline = nowMs() + 10'000; nowMs() < deadline && !shown; Sleep(5)) {
      lines = readLog(log);
      created = find(lines, "call", "createViewController");
      frame = find(lines, "event", "frame");
      shown = find(lines, "event", "shown");
    }
    // A value is added only when its events were logged, so the figures may cover different
    // numbers of runs.
    if (created) toEngine.push_back((*created)["qpcMs"].get<double>() - started);
    if (frame && shown) frameToShown.push_back((*shown)["qpcMs"].get<double>() - (*frame)["qpcMs"].get<double>());
    if (shown && run < 3) {  // idle CPU on a few runs: each takes 3 s
      Sleep(500);            // let start-up work settle
      const double before = cpuMs(process.hProcess);
      Sleep(3000);
      idleCpu.push_back(cpuMs(process.hProcess) - before);
      startCpu.push_back(before);
    }
    // The program would go on running, so it is ended by force; the wait lets it release the log
    // before the next run deletes it.
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  report("start to engine creation", toEngine);
  report("first frame to shown", frameToShown);
  report("CPU in 3 s idle", idleCpu);
  report("CPU of the start (for scale)", startCpu);
  return 0;
}
