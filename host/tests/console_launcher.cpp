// Starts kovrel.exe the way a console test needs and reports what reached the console:
//
//   console_launcher MODE FOLDER RESULT
//
// MODE: "console" (inherits the launcher's console), "no-handles" (the same console, but passes
// no standard handles), "file" (standard output and error go to FOLDER\out.txt), "plain" (for a
// launcher without a console, as a double-click starts the program) or "debugger" (started
// under this launcher as its debugger). The launcher ends the program once the test engine has
// printed its line, then writes its own console's text (if it has one) to RESULT.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool printed(const std::wstring& folder) {
  HANDLE log = CreateFileW((folder + L"\\engine-calls.jsonl").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (log == INVALID_HANDLE_VALUE) return false;
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(log, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(log);
  return text.find("\"printed\"") != std::string::npos;
}

std::string consoleText() {
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info)) return "(no console)";
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  std::wstring text(cells, L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(console, text.data(), cells, COORD{0, 0}, &read);
  CloseHandle(console);
  text.resize(read);
  std::string utf8(text.size() * 3 + 1, '\0');
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(static_cast<size_t>(length));
  return utf8;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::wstring mode = argv[1], folder = argv[2], resultPath = argv[3];
  std::wstring commandLine = L"\"" + folder + L"\\kovrel.exe\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  BOOL inherit = FALSE;
  DWORD flags = 0;
  HANDLE out = INVALID_HANDLE_VALUE;
  if (mode == L"no-handles") {
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three left null
  } else if (mode == L"file") {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    out = CreateFileW((folder + L"\\out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    inherit = TRUE;
  } else if (mode == L"debugger") {
    flags = DEBUG_ONLY_THIS_PROCESS;
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inherit, flags, nullptr, folder.c_str(), &startup,
                      &process)) {
    return 3;
  }
  const ULONGLONG deadline = GetTickCount64() + 15'000;
  bool ended = false, terminated = false;
  while (!ended && GetTickCount64() < deadline) {
    if (mode == L"debugger") {
      DEBUG_EVENT event;
      if (WaitForDebugEvent(&event, 20)) {
        DWORD status = DBG_CONTINUE;
        if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
            event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile) {
          CloseHandle(event.u.CreateProcessInfo.hFile);
        }
        ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
      }
    } else {
      ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
    }
    if (!ended && !terminated && printed(folder)) {
      Sleep(100);  // let the line reach the console
      TerminateProcess(process.hProcess, 0);
      terminated = true;
    }
  }
  if (!ended) TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);

  std::ofstream(std::filesystem::path(resultPath), std::ios::binary) << consoleText();
  return terminated ? 0 : 4;
}
