// A recording dwmapi.dll for the host's tests: placed beside kovrel.exe and loaded with
// WINEDLLOVERRIDES=dwmapi=n,b, it writes every DwmSetWindowAttribute call as a JSON line to
// "dwmapi-calls.jsonl" there, and tells the test engine the last one, so that its view can show it.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

DWORD gCalls = 0;
DWORD gAttribute = 0, gSize = 0, gValue = 0;

std::wstring logPath() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"dwmapi-calls.jsonl";
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID data,
                                                                      DWORD size) {
  DWORD value = 0;
  if (data && size >= sizeof(DWORD)) value = *static_cast<const DWORD*>(data);
  ++gCalls;
  gAttribute = attribute;
  gSize = size;
  gValue = value;
  char line[160];
  const int length = std::snprintf(line, sizeof line, "{\"window\": %llu, \"attribute\": %lu, \"size\": %lu, \"value\": %lu}\n",
                                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)), attribute, size,
                                   value);
  HANDLE file = CreateFileW(logPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
  }
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DwmGetWindowAttribute(HWND, DWORD, PVOID, DWORD) { return E_NOTIMPL; }

extern "C" __declspec(dllexport) HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
  if (enabled) *enabled = FALSE;
  return S_OK;
}

// The number of calls so far, and the last one's attribute, size and first four bytes.
extern "C" __declspec(dllexport) int KovrelLastRecordedAttribute(DWORD* attribute, DWORD* size, DWORD* value) {
  *attribute = gAttribute;
  *size = gSize;
  *value = gValue;
  return static_cast<int>(gCalls);
}
