#include "utils.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "kovrel/engine/embedding.h"

namespace {

struct StandardStream {
  DWORD id;
  int descriptor;
  FILE* file;
  const wchar_t* console;
};

bool goesSomewhere(HANDLE handle) {
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The C runtime's descriptor decides where the program's output goes; a GUI program's start with
// no valid handle even when the process later gets a console.
bool streamGoesSomewhere(const StandardStream& stream) {
  return goesSomewhere(reinterpret_cast<HANDLE>(_get_osfhandle(stream.descriptor)));
}

// Points the stream's descriptor at `handle` (which it takes over) and the process's standard
// handle at the same. Writes to such a handle reach the console, also under wine, where a stream
// reopened by name on the console loses its output.
bool connect(const StandardStream& stream, HANDLE handle) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT);
  if (descriptor < 0) {
    CloseHandle(handle);
    return false;
  }
  const bool moved = descriptor == stream.descriptor || _dup2(descriptor, stream.descriptor) == 0;
  if (descriptor != stream.descriptor) _close(descriptor);
  if (!moved) return false;
  SetStdHandle(stream.id, reinterpret_cast<HANDLE>(_get_osfhandle(stream.descriptor)));
  // msvcrt starts a GUI program's stdin, stdout and stderr without a descriptor (-2), and
  // freopen cannot revive such a stream; point it at its descriptor directly.
  if (_fileno(stream.file) != stream.descriptor) stream.file->_file = stream.descriptor;
  clearerr(stream.file);
  return true;
}

}  // namespace

void ConnectStandardStreamsToConsole() {
  const StandardStream streams[] = {
      {STD_INPUT_HANDLE, 0, stdin, L"CONIN$"},
      {STD_OUTPUT_HANDLE, 1, stdout, L"CONOUT$"},
      {STD_ERROR_HANDLE, 2, stderr, L"CONOUT$"},
  };
  for (const StandardStream& stream : streams) {
    if (streamGoesSomewhere(stream)) continue;
    // Opened for reading and writing, as the console's own handles are.
    HANDLE console = CreateFileW(stream.console, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    const bool connected = console != INVALID_HANDLE_VALUE && connect(stream, console);
    // Standard error falls back on wherever standard output goes.
    if (!connected && stream.descriptor == 2 && streamGoesSomewhere(streams[1]) && _dup2(1, 2) == 0) {
      SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    }
  }
  // The C++ streams write through the C runtime's; clear the failures of earlier writes to nowhere.
  std::ios::sync_with_stdio();
  std::cin.clear();
  std::cout.clear();
  std::cerr.clear();
  std::wcout.clear();
  std::wcerr.clear();
  KovrelEngineResyncOutputStreams();
}

void OpenDebugConsole() {
  if (AllocConsole()) ConnectStandardStreamsToConsole();
}

std::vector<std::string> CommandLineArguments() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return {};
  std::vector<std::string> utf8;
  // The first is the program's name.
  for (int i = 1; i < count; ++i) utf8.push_back(ToUtf8(arguments[i]));
  LocalFree(arguments);
  return utf8;
}

std::string ToUtf8(const wchar_t* text) {
  if (!text) return {};
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string utf8(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), length, nullptr, nullptr) != length) {
    return {};
  }
  utf8.resize(static_cast<size_t>(length - 1));  // the terminating NUL
  return utf8;
}
