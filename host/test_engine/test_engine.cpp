// The test engine: a stand-in for the UI engine library under its file name, placed only in the
// folders of test programs. It implements the embedding interface for real (a child view that
// paints its size, DPI and the host's last theme call; frames, timers and tasks through messages of
// the host's thread) and records every call in order, one JSON object a line, in
// "engine-calls.jsonl" beside the executable. A test steers it with "engine-script.json" there
// (see Script below).
//
// Invariants: everything but the worker thread and the method replies runs on the thread that
// created the view controller; each log line is written whole under one lock; each next-frame
// callback runs once.

#define KOVREL_ENGINE_BUILDING
#include "kovrel/engine/embedding.h"

#include <windows.h>
#include <io.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Private messages of the message-only window. WM_APP begins the range Windows leaves to
// applications, so neither value clashes with a system message.
constexpr UINT kTaskMessage = WM_APP + 1;   // a task posted from the worker thread
constexpr UINT kReplyMessage = WM_APP + 2;  // a method's answer, from any thread
// Timer ids on the message-only window. Windows timers repeat until killed, so messageWindowProc
// kills the frame and step timers as they fire; kTickTimer is left to repeat.
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT_PTR kStepTimer = 2;
constexpr UINT_PTR kTickTimer = 3;
constexpr int kDarkModeAttribute = 20;

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  // A length of -1 converts the terminating null too, so the measured size is one more than the
  // text: L"abc" gives 4, and the resize below cuts the result back to 3.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(length - 1));
  return utf8;
}

std::wstring executableFolder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring folder(path, length);
  // Keeps the last separator, so callers append a file name directly: C:\app\kovrel.exe becomes
  // C:\app\. Without any separator, npos + 1 wraps to 0 and the result is empty.
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring resolve(const std::wstring& path) {
  const bool absolute = path.size() > 1 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'));
  return absolute ? path : executableFolder() + path;
}

// Whether the process has a console to write to.
bool hasConsole() {
  // CONOUT$ names the attached console even when standard output is redirected, and opening it
  // fails without a console.
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  CloseHandle(console);
  return true;
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

const char* fileTypeName(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return "file";
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown";
  }
}

// ---- the log ------------------------------------------------------------------------------------

class CallLog {
 public:
  // The sequence number and the times are added under the lock, so the order of seq is the order
  // of the lines even if two threads log at once.
  void write(json entry) {
    std::lock_guard lock(_mutex);
    if (_file == INVALID_HANDLE_VALUE) {
      // Opened at the first entry and then kept open. FILE_APPEND_DATA puts each write at the end,
      // and OPEN_ALWAYS keeps the lines of earlier runs, whose seq also began at 0. A failed open
      // is tried again with the next entry.
      _file = CreateFileW((executableFolder() + L"engine-calls.jsonl").c_str(), FILE_APPEND_DATA,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    entry["seq"] = _next++;
    entry["ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - _start).count();
    // The system-wide clock, comparable with other processes' readings (the host's benchmark).
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    entry["qpcMs"] = static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
    // The replace handler substitutes invalid UTF-8. By default dump would throw, and entries
    // carry command-line arguments and plugin texts.
    const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    WriteFile(_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  std::mutex _mutex;
  HANDLE _file = INVALID_HANDLE_VALUE;
  int _next = 0;
  std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();
};

CallLog& callLog() {
  static CallLog* log = new CallLog;  // kept to the end: the worker thread may still write
  return *log;
}

void record(json entry) { callLog().write(std::move(entry)); }

// ---- the script ---------------------------------------------------------------------------------

// engine-script.json, every key optional:
//   failCreation, noView: bool          no engine, or an engine without a view
//   firstFrameDelayMs: int              the first frame comes that late (default at once)
//   withholdFirstFrame: bool            no frame ever
//   takeMessages: [{message, result}]   the hook takes these top-level messages
//   printAtStart: text                  printed to standard output when the engine is created
//   ticks: {timerMs, workerMs}          engine timer and worker-thread tasks at these intervals
//   steps: [{afterMs, <action>}]        after the first frame, one after the other; actions:
//     snapshot: label | send: {message, wParam, lParam, rect: [l, t, r, b]} | post: {...}
//     setTheme: 0 | 1 | "text" | null   | call: {channel, method, arguments} | print: text
//     resize: [w, h] | activateOther: true | activate: true | redraw: true | close: true
json loadScript() {
  HANDLE file = CreateFileW((executableFolder() + L"engine-script.json").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return json::object();
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(file);
  // The false turns a syntax error into a discarded value instead of an exception. Such a value is
  // no object, so a broken script acts like a missing one: everything keeps its default.
  json script = json::parse(text, nullptr, false);
  return script.is_object() ? script : json::object();
}

const json& script() {
  // Read once and never freed, so references into it, such as the step being run, stay valid to
  // the end. Later edits to the file do not reach a running engine.
  static const json* loaded = new json(loadScript());
  return *loaded;
}

// Falls back when the key is missing, when the value is not an integer (1.5 and "5" both fail) and
// when object is no JSON object, for which find returns end.
int scriptInt(const json& object, const char* key, int fallback) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() ? found->get<int>() : fallback;
}

bool scriptBool(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// ---- the last theme call, read from the recording dwmapi.dll when it is loaded ---------------------

std::wstring lastThemeCall() {
  using LastCall = int (*)(DWORD*, DWORD*, DWORD*);
  // GetModuleHandleW finds the library only if it is already loaded. The system's own dwmapi.dll
  // does not export KovrelLastRecordedAttribute, so with that one last is null too.
  HMODULE dwm = GetModuleHandleW(L"dwmapi.dll");
  auto last = dwm ? reinterpret_cast<LastCall>(reinterpret_cast<void*>(GetProcAddress(dwm, "KovrelLastRecordedAttribute")))
                  : nullptr;
  DWORD attribute = 0, size = 0, value = 0;
  if (!last) return L"theme: not recorded";
  if (last(&attribute, &size, &value) == 0) return L"theme: no attribute call";
  // Attribute 20 with value 1 and size 4 reads "theme: attribute 20 = 1 (4 bytes, dark)". For
  // another attribute the word dark or light is left out.
  return L"theme: attribute " + std::to_wstring(attribute) + L" = " + std::to_wstring(value) + L" (" +
         std::to_wstring(size) + L" bytes" + (attribute == kDarkModeAttribute ? (value ? L", dark)" : L", light)") : L")");
}

}  // namespace

// ---- the engine ---------------------------------------------------------------------------------

struct KovrelView_ {
  HWND holder = nullptr;  // hidden owner of the view until the host adopts it
  HWND hwnd = nullptr;
  KovrelEngine_* engine = nullptr;
};

struct KovrelPluginRegistrar_ {
  KovrelEngine_* engine;
  std::string name;
};

// One pending method call, made by KovrelEngineInvokeMethod and deleted with its answer. It holds
// the window handle and its own copies of the names, so answering from another thread reads
// nothing of the engine.
struct KovrelMethodReply_ {
  HWND target;
  KovrelResponseCallback callback;
  void* userData;
  std::string channel;
  std::string method;
};

namespace {

// A reply travelling to the UI thread.
struct Answer {
  KovrelMethodReply_* reply;
  // Set for a success; when it is empty, deliver sends the error fields. The two flags keep an
  // absent message or absent details apart from empty ones.
  std::optional<std::string> result;
  std::string code, message, details;
  bool hasMessage = false, hasDetails = false;
};

struct Handler {
  KovrelMethodHandler function;
  void* userData;
};

}  // namespace

// KovrelViewControllerCreate fills this state, timers on the message-only window drive it, and
// KovrelViewControllerDestroy winds it up. The fields have no lock and belong to uiThread;
// stopWorker is atomic because the worker reads it while the UI thread may set it.
struct KovrelEngine_ {
  DWORD uiThread = GetCurrentThreadId();
  HWND messages = nullptr;  // message-only window: frames, timers, tasks, replies
  std::unique_ptr<KovrelView_> view;
  HWND topLevel = nullptr;  // the host's window, once the hook has seen it
  std::map<std::string, std::unique_ptr<KovrelPluginRegistrar_>> registrars;
  std::map<std::string, Handler> handlers;
  std::vector<std::pair<KovrelCallback, void*>> nextFrame;
  bool frameScheduled = false;
  int frames = 0;
  size_t nextStep = 0;
  int timerTicks = 0;
  std::thread worker;
  std::atomic<bool> stopWorker{false};
  HWND otherWindow = nullptr;

  // Requests made while a frame is pending merge into it and leave its time alone: with the first
  // frame due in 500 ms, a request for 1 ms still gets the frame at 500.
  void scheduleFrame(UINT delayMs) {
    if (frameScheduled) return;
    frameScheduled = true;
    SetTimer(messages, kFrameTimer, delayMs, nullptr);
  }
  void produceFrame();
  void scheduleNextStep();
  void runStep(const json& step);
  json snapshot(const std::string& label) const;
  bool dialogOpen() const;
};

// An empty engine stands for a failed creation. The controller still exists and has to be
// destroyed, and the getters return null for it.
struct KovrelViewController_ {
  std::unique_ptr<KovrelEngine_> engine;
};

namespace {

HHOOK gCallWndProcHook = nullptr;
KovrelEngine_* gEngine = nullptr;  // the one engine of this process

std::string className(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return narrow(name);
}

// Sees every message sent to the thread's windows, so a test can tell when the host's window was
// first shown, and that it never was.
LRESULT CALLBACK callWndProc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && gEngine) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
    const bool topLevel = !(GetWindowLongPtrW(message->hwnd, GWL_STYLE) & WS_CHILD);
    // WM_SHOWWINDOW has a non-zero wParam when a window is being shown and zero when it is being
    // hidden. Children, the holder and dialogs (#32770 is the system's dialog class) are passed
    // over, so a message box is not taken for the main window.
    if (message->message == WM_SHOWWINDOW && message->wParam && topLevel && message->hwnd != gEngine->otherWindow &&
        (!gEngine->view || message->hwnd != gEngine->view->holder) && className(message->hwnd) != "#32770") {
      record({{"event", "shown"}, {"className", className(message->hwnd)}});
    }
  }
  return CallNextHookEx(gCallWndProcHook, code, wparam, lparam);
}

json responseJson(const KovrelMethodResponse& response) {
  json entry = json::object();
  if (response.error_code) {
    entry["errorCode"] = response.error_code;
    if (response.error_message) entry["errorMessage"] = response.error_message;
    if (response.error_details_json) entry["errorDetails"] = json::parse(response.error_details_json, nullptr, false);
  } else {
    entry["result"] = json::parse(response.result_json ? response.result_json : "null", nullptr, false);
  }
  return entry;
}

// Runs when kReplyMessage arrives and ends the life of both the answer and its reply. The response
// only borrows the answer's strings, so its pointers are good during the callback and no longer.
void deliver(Answer* answer) {
  KovrelMethodResponse response{};
  if (answer->result) {
    response.result_json = answer->result->c_str();
  } else {
    response.error_code = answer->code.c_str();
    response.error_message = answer->hasMessage ? answer->message.c_str() : nullptr;
    response.error_details_json = answer->hasDetails ? answer->details.c_str() : nullptr;
  }
  json entry = responseJson(response);
  entry["event"] = "response";
  entry["channel"] = answer->reply->channel;
  entry["method"] = answer->reply->method;
  entry["onUiThread"] = gEngine && GetCurrentThreadId() == gEngine->uiThread;
  // Logged before the callback, so entries the callback makes come after it, and logged even when
  // there is no callback.
  record(entry);
  if (answer->reply->callback) answer->reply->callback(&response, answer->reply->userData);
  delete answer->reply;
  delete answer;
}

// Hands the answer to the message queue, after which deliver owns it. A reply given on the UI
// thread goes this way too, so the callback does not run inside the handler's call to the reply
// function.
void post(Answer* answer) {
  if (!PostMessageW(answer->reply->target, kReplyMessage, 0, reinterpret_cast<LPARAM>(answer))) {
    delete answer->reply;  // the engine is gone: nobody waits for the answer
    delete answer;
  }
}

LRESULT CALLBACK messageWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  KovrelEngine_* engine = reinterpret_cast<KovrelEngine_*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kReplyMessage) {
    deliver(reinterpret_cast<Answer*>(lparam));
    return 0;
  }
  // Null for the messages that CreateWindowExW sends, which arrive before the creator has stored
  // the pointer.
  if (!engine) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_TIMER && wparam == kFrameTimer) {
    // Killed before the frame is produced: a callback may schedule another frame under the same
    // id, and killing the timer afterwards would cancel that one.
    KillTimer(window, kFrameTimer);
    engine->produceFrame();
    return 0;
  }
  if (message == WM_TIMER && wparam == kStepTimer) {
    KillTimer(window, kStepTimer);
    const json& steps = script()["steps"];
    // The index moves on before the step runs, so a message loop nested in the step cannot start
    // it again. The next timer is set after the step returns: if a step takes 40 ms and the next
    // has afterMs 100, they start about 140 ms apart.
    if (engine->nextStep < steps.size()) engine->runStep(steps[engine->nextStep++]);
    engine->scheduleNextStep();
    return 0;
  }
  if (message == WM_TIMER && wparam == kTickTimer) {
    // This timer keeps running; dialogOpen shows whether engine timers still fire while a modal
    // dialog has its own message loop.
    record({{"event", "timer"},
            {"n", ++engine->timerTicks},
            {"onUiThread", GetCurrentThreadId() == engine->uiThread},
            {"dialogOpen", engine->dialogOpen()}});
    return 0;
  }
  if (message == kTaskMessage) {
    record({{"event", "workerTask"},
            {"n", static_cast<int>(wparam)},
            {"postedFrom", static_cast<unsigned long>(lparam)},
            {"onUiThread", GetCurrentThreadId() == engine->uiThread},
            {"dialogOpen", engine->dialogOpen()}});
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

unsigned int dpiOf(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Looked up at run time because older Windows versions lack GetDpiForWindow. Without it, or
  // without a window, 96 is used, the DPI of unscaled display.
  static auto getDpi = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return getDpi && window ? getDpi(window) : 96;
}

LRESULT CALLBACK viewWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      HBRUSH background = CreateSolidBrush(RGB(0xE8, 0xF0, 0xFA));
      FillRect(dc, &client, background);
      DeleteObject(background);
      const unsigned int dpi = dpiOf(window);
      // 16 points at the window's DPI, with 72 points to the inch: 21 pixels at 96 DPI, 32 at 144.
      // The minus sign asks for character height instead of cell height.
      HFONT font = CreateFontW(-MulDiv(16, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                               DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                               DEFAULT_PITCH | FF_SWISS, L"Tahoma");
      HGDIOBJ previous = SelectObject(dc, font);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0x1A, 0x2B, 0x4C));
      const std::wstring text = L"kovrel test engine\n" + std::to_wstring(client.right) + L" x " +
                                std::to_wstring(client.bottom) + L" px, " + std::to_wstring(dpi) + L" DPI\n" +
                                lastThemeCall();
      RECT area = client;
      InflateRect(&area, -MulDiv(24, static_cast<int>(dpi), 96), -MulDiv(24, static_cast<int>(dpi), 96));
      DrawTextW(dc, text.c_str(), -1, &area, DT_LEFT | DT_TOP | DT_WORDBREAK);
      SelectObject(dc, previous);
      DeleteObject(font);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_SIZE:
      record({{"event", "viewSize"}, {"width", LOWORD(lparam)}, {"height", HIWORD(lparam)}});
      // The text names the size, so the whole view is repainted. FALSE skips erasing, as WM_PAINT
      // fills the client area itself.
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_SETFOCUS:
      record({{"event", "viewFocus"}});
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void registerClasses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WNDCLASSEXW messagesClass{};
  messagesClass.cbSize = sizeof messagesClass;
  messagesClass.lpfnWndProc = messageWindowProc;
  messagesClass.hInstance = GetModuleHandleW(nullptr);
  messagesClass.lpszClassName = L"KovrelTestEngineMessages";
  RegisterClassExW(&messagesClass);
  WNDCLASSEXW viewClass = messagesClass;
  viewClass.lpfnWndProc = viewWindowProc;
  viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  viewClass.lpszClassName = L"KovrelTestEngineView";
  RegisterClassExW(&viewClass);
  WNDCLASSEXW holderClass = messagesClass;
  holderClass.lpfnWndProc = DefWindowProcW;
  holderClass.lpszClassName = L"KovrelTestEngineHolder";
  RegisterClassExW(&holderClass);
}

const char* apartmentName() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return "none";
  switch (type) {
    case APTTYPE_STA: return "sta";
    case APTTYPE_MAINSTA: return "mainsta";
    case APTTYPE_MTA: return "mta";
    case APTTYPE_NA: return "na";
    default: return "other";
  }
}

std::string text16(const KovrelChar16* text) { return narrow(text); }

// Two hex digits for each byte: the letter A is 65, and 65 >> 4 is 4 and 65 & 15 is 1, giving 41.
// Without the unsigned cast, bytes above 127 could be negative and index outside digits.
json hexBytes(const char* text) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (const char* p = text; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

void workerLoop(KovrelEngine_* engine, int intervalMs) {
  const auto self = static_cast<unsigned long>(GetCurrentThreadId());
  for (int n = 1; !engine->stopWorker; ++n) {
    Sleep(static_cast<DWORD>(intervalMs));
    // Checked again because a stop may have come during the sleep. PostMessageW does not wait for
    // the UI thread, so that thread can join this one without a deadlock.
    if (engine->stopWorker) break;
    PostMessageW(engine->messages, kTaskMessage, static_cast<WPARAM>(n), static_cast<LPARAM>(self));
  }
}

}  // namespace

// Goes through the windows of uiThread whichever thread asks. The callback cannot capture, so the
// result travels as a pointer in its LPARAM.
bool KovrelEngine_::dialogOpen() const {
  bool open = false;
  EnumThreadWindows(
      uiThread,
      [](HWND window, LPARAM found) -> BOOL {
        if (IsWindowVisible(window) && className(window) == "#32770") *reinterpret_cast<bool*>(found) = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&open));
  return open;
}

json KovrelEngine_::snapshot(const std::string& label) const {
  json entry = {{"event", "snapshot"}, {"label", label}};
  if (topLevel && IsWindow(topLevel)) {
    RECT rect, client;
    GetWindowRect(topLevel, &rect);
    GetClientRect(topLevel, &client);
    wchar_t title[256] = {};
    GetWindowTextW(topLevel, title, static_cast<int>(std::size(title)));
    entry["window"] = {{"x", rect.left},
                       {"y", rect.top},
                       {"width", rect.right - rect.left},
                       {"height", rect.bottom - rect.top},
                       {"clientWidth", client.right},
                       {"clientHeight", client.bottom},
                       {"style", static_cast<unsigned long>(GetWindowLongPtrW(topLevel, GWL_STYLE))},
                       {"exStyle", static_cast<unsigned long>(GetWindowLongPtrW(topLevel, GWL_EXSTYLE))},
                       {"title", narrow(title)},
                       {"className", className(topLevel)},
                       {"visible", IsWindowVisible(topLevel) != FALSE},
                       {"active", GetActiveWindow() == topLevel},
                       {"dpi", dpiOf(topLevel)}};
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    HINSTANCE program = GetModuleHandleW(nullptr);
    // Succeeds only for a class registered under the program's own module. Icons and cursors
    // loaded like this are shared, so loading them again gives the same handle, and comparing
    // handles shows whether the class uses them.
    if (GetClassInfoExW(program, widen(className(topLevel)).c_str(), &info)) {
      entry["class"] = {{"style", info.style},
                        {"icon101", info.hIcon && info.hIcon == LoadIconW(program, MAKEINTRESOURCEW(101))},
                        {"arrowCursor", info.hCursor && info.hCursor == LoadCursorW(nullptr, IDC_ARROW)},
                        {"brush", info.hbrBackground != nullptr},
                        {"menu", info.lpszMenuName != nullptr}};
    }
    if (view && view->hwnd) {
      RECT viewRect;
      GetWindowRect(view->hwnd, &viewRect);
      // Treats the RECT as two points and moves them from screen to client coordinates: a view at
      // screen 110, 140 in a client area that begins there becomes 0, 0.
      MapWindowPoints(HWND_DESKTOP, topLevel, reinterpret_cast<POINT*>(&viewRect), 2);
      entry["view"] = {{"parentIsWindow", GetParent(view->hwnd) == topLevel},
                       {"x", viewRect.left},
                       {"y", viewRect.top},
                       {"width", viewRect.right - viewRect.left},
                       {"height", viewRect.bottom - viewRect.top},
                       {"focused", GetFocus() == view->hwnd},
                       {"visible", IsWindowVisible(view->hwnd) != FALSE}};
    }
  }
  return entry;
}

void KovrelEngine_::produceFrame() {
  frameScheduled = false;
  ++frames;
  if (view) {
    InvalidateRect(view->hwnd, nullptr, FALSE);
    // Paints now instead of waiting for the queue, so a visible view is up to date before the
    // callbacks run.
    UpdateWindow(view->hwnd);
  }
  record({{"event", "frame"}, {"n", frames}, {"visible", topLevel && IsWindowVisible(topLevel)}});
  // Taking the list out first gives each callback a single run and lets it add one for the next
  // frame without changing the list being walked.
  auto callbacks = std::exchange(nextFrame, {});
  for (const auto& [callback, userData] : callbacks) callback(userData);
  if (!callbacks.empty()) {
    record({{"event", "afterFrameCallbacks"}, {"count", callbacks.size()}, {"visible", topLevel && IsWindowVisible(topLevel)}});
  }
  if (frames == 1) scheduleNextStep();
}

void KovrelEngine_::scheduleNextStep() {
  const json& steps = script().contains("steps") ? script()["steps"] : json::array();
  if (!steps.is_array() || nextStep >= steps.size()) return;
  SetTimer(messages, kStepTimer, static_cast<UINT>(std::max(1, scriptInt(steps[nextStep], "afterMs", 1))), nullptr);
}

// A step may hold several actions. They run in the order of this code, not of the keys in the
// script: a step with close and snapshot takes the snapshot first. Actions on the host's window
// are skipped while topLevel is null.
void KovrelEngine_::runStep(const json& step) {
  if (step.contains("snapshot")) {
    record(snapshot(step["snapshot"].is_string() ? step["snapshot"].get<std::string>() : "step"));
  }
  for (const char* kind : {"send", "post"}) {
    if (!step.contains(kind) || !topLevel) continue;
    const json& what = step[kind];
    const UINT message = static_cast<UINT>(scriptInt(what, "message", 0));
    RECT rect{};
    LPARAM lparam = static_cast<LPARAM>(scriptInt(what, "lParam", 0));
    // Some messages, such as WM_DPICHANGED, carry a pointer to a RECT in lParam, which a script
    // cannot write as a number. Exactly four entries make such a rectangle and replace the
    // script's lParam; any other count leaves it as it was.
    if (what.contains("rect") && what["rect"].is_array() && what["rect"].size() == 4) {
      rect = {what["rect"][0].get<LONG>(), what["rect"][1].get<LONG>(), what["rect"][2].get<LONG>(),
              what["rect"][3].get<LONG>()};
      lparam = reinterpret_cast<LPARAM>(&rect);
    }
    const WPARAM wparam = static_cast<WPARAM>(scriptInt(what, "wParam", 0));
    if (std::string(kind) == "send") {
      const LRESULT result = SendMessageW(topLevel, message, wparam, lparam);
      record({{"event", "sent"}, {"message", message}, {"result", static_cast<long long>(result)}});
    } else {
      PostMessageW(topLevel, message, wparam, lparam);
      record({{"event", "posted"}, {"message", message}});
    }
  }
  // The kind of JSON value picks the registry type: an integer is written as a DWORD, text as a
  // string, and anything else, null included, deletes the value. The change is the current user's
  // and outlasts the process.
  if (step.contains("setTheme")) {
    const json& value = step["setTheme"];
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    LSTATUS status;
    if (value.is_number_integer()) {
      const DWORD dword = value.get<DWORD>();
      status = RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &dword, sizeof dword);
    } else if (value.is_string()) {
      const std::wstring text = widen(value.get<std::string>());
      // REG_SZ data counts its terminator, in bytes: the text "1" gives (1 + 1) * 2 = 4.
      status = RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_SZ, text.c_str(),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else {
      status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    }
    record({{"event", "themeSet"}, {"value", value}, {"status", status}});
  }
  if (step.contains("call")) {
    const json& call = step["call"];
    const std::string channel = call.value("channel", "");
    const std::string method = call.value("method", "");
    const std::string arguments = call.contains("arguments") ? call["arguments"].dump() : "null";
    record({{"event", "call"}, {"channel", channel}, {"method", method}});
    // No callback is passed; the answer can be read from the response entry that deliver writes.
    KovrelEngineInvokeMethod(this, channel.c_str(), method.c_str(), arguments.c_str(), nullptr, nullptr);
  }
  if (step.contains("print") && step["print"].is_string()) {
    std::printf("%s\n", step["print"].get<std::string>().c_str());
    std::fflush(stdout);
    record({{"event", "printed"}});
  }
  if (step.contains("resize") && topLevel) {
    // Keeps position, z-order and activation. The size messages are handled before the call
    // returns, so the snapshot shows the new layout.
    SetWindowPos(topLevel, nullptr, 0, 0, step["resize"][0].get<int>(), step["resize"][1].get<int>(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    record(snapshot("resized"));
  }
  if (scriptBool(step, "activateOther")) {
    if (!otherWindow) {
      otherWindow = CreateWindowExW(0, L"KovrelTestEngineHolder", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                    100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    SetActiveWindow(otherWindow);
    record({{"event", "otherActivated"}, {"windowActive", GetActiveWindow() == topLevel}});
  }
  if (scriptBool(step, "activate") && topLevel) {
    SetActiveWindow(topLevel);
    record({{"event", "activated"}, {"windowActive", GetActiveWindow() == topLevel}});
  }
  if (scriptBool(step, "redraw")) scheduleFrame(1);
  if (scriptBool(step, "close") && topLevel) {
    record({{"event", "closing"}});
    // Posted and not sent: closing can destroy the engine, and the step timer's handler still uses
    // it after this function returns.
    PostMessageW(topLevel, WM_CLOSE, 0, 0);
  }
}

// ---- the interface ------------------------------------------------------------------------------

KovrelViewControllerRef KovrelViewControllerCreate(int width, int height, const KovrelProject* project) {
  // A different size means the caller was built with another layout of the project. Here the
  // result is null; the later failures return a controller without an engine.
  if (!project || project->struct_size != sizeof(KovrelProject)) return nullptr;
  json arguments = json::array(), argumentBytes = json::array();
  for (size_t i = 0; i < project->entry_point_argument_count; ++i) {
    arguments.push_back(project->entry_point_arguments[i]);
    // Logged beside the text because dump replaces invalid UTF-8, while the hex digits keep what
    // really arrived.
    argumentBytes.push_back(hexBytes(project->entry_point_arguments[i]));
  }
  const std::wstring appPath = project->app_library_path ? project->app_library_path : L"";
  const std::wstring appLibrary = appPath.empty() ? std::wstring() : resolve(appPath);
  const bool appFound = !appPath.empty() && fileExists(appLibrary);
  record({{"call", "createViewController"},
          {"width", width},
          {"height", height},
          {"assetsPath", text16(project->assets_path)},
          {"icuDataPath", text16(project->icu_data_path)},
          {"appLibraryPath", text16(project->app_library_path)},
          {"appLibraryResolved", narrow(appLibrary.c_str())},
          {"appLibraryFound", appFound},
          {"entryPoint", project->entry_point ? project->entry_point : ""},
          {"arguments", arguments},
          {"argumentBytes", argumentBytes},
          {"apartment", apartmentName()},
          {"console", hasConsole()}});

  auto controller = std::make_unique<KovrelViewController_>();
  const json& steer = script();
  // A missing application library fails the creation even without a script. The getters then
  // return null, the case EngineWindow::OnCreate tests for.
  if (!appFound || scriptBool(steer, "failCreation")) return controller.release();

  registerClasses();
  auto engine = std::make_unique<KovrelEngine_>();
  engine->messages = CreateWindowExW(0, L"KovrelTestEngineMessages", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(engine->messages, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine.get()));
  gEngine = engine.get();
  if (!gCallWndProcHook) gCallWndProcHook = SetWindowsHookExW(WH_CALLWNDPROC, callWndProc, nullptr, GetCurrentThreadId());

  if (!scriptBool(steer, "noView")) {
    auto view = std::make_unique<KovrelView_>();
    view->engine = engine.get();
    // A child view needs a parent before the host adopts it. The holder is not shown, so the view
    // stays unseen in spite of WS_VISIBLE until it is moved into a visible window.
    view->holder = CreateWindowExW(0, L"KovrelTestEngineHolder", L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    view->hwnd = CreateWindowExW(0, L"KovrelTestEngineView", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                 view->holder, nullptr, GetModuleHandleW(nullptr), nullptr);
    engine->view = std::move(view);
  }
  if (steer.contains("printAtStart") && steer["printAtStart"].is_string()) {
    std::printf("%s\n", steer["printAtStart"].get<std::string>().c_str());
    std::fflush(stdout);
    record({{"event", "printed"}});
  }
  if (steer.contains("ticks")) {
    const int timerMs = scriptInt(steer["ticks"], "timerMs", 0);
    const int workerMs = scriptInt(steer["ticks"], "workerMs", 0);
    if (timerMs > 0) SetTimer(engine->messages, kTickTimer, static_cast<UINT>(timerMs), nullptr);
    if (workerMs > 0) engine->worker = std::thread(workerLoop, engine.get(), workerMs);
  }
  if (!scriptBool(steer, "withholdFirstFrame")) {
    // Comes through a timer of at least 1 ms, so a callback that the host adds right after
    // creation, before it pumps messages, still gets this frame. When the frame is withheld,
    // frames stays 0, and neither steps nor forced redraws start.
    engine->scheduleFrame(static_cast<UINT>(std::max(1, scriptInt(steer, "firstFrameDelayMs", 1))));
  }
  controller->engine = std::move(engine);
  return controller.release();
}

void KovrelViewControllerDestroy(KovrelViewControllerRef controller) {
  if (!controller) return;
  record({{"call", "destroyViewController"}});
  if (KovrelEngine_* engine = controller->engine.get()) {
    // The worker goes first: it reads the engine and posts to its window, and destroying a
    // joinable std::thread would terminate the program. The join can wait for one workerMs
    // interval.
    engine->stopWorker = true;
    if (engine->worker.joinable()) engine->worker.join();
    if (engine->view) {
      // Once adopted, the view is a child of the host's window and is destroyed along with it, so
      // its handle may already be dead here.
      if (IsWindow(engine->view->hwnd)) DestroyWindow(engine->view->hwnd);
      DestroyWindow(engine->view->holder);
    }
    if (engine->otherWindow) DestroyWindow(engine->otherWindow);
    DestroyWindow(engine->messages);
    // Cleared before the engine is freed, because callWndProc and deliver read it.
    if (gEngine == engine) gEngine = nullptr;
  }
  delete controller;
}

KovrelEngineRef KovrelViewControllerGetEngine(KovrelViewControllerRef controller) {
  return controller ? controller->engine.get() : nullptr;
}

KovrelViewRef KovrelViewControllerGetView(KovrelViewControllerRef controller) {
  return controller && controller->engine ? controller->engine->view.get() : nullptr;
}

void KovrelViewControllerForceRedraw(KovrelViewControllerRef controller) {
  record({{"call", "forceRedraw"}});
  KovrelEngine_* engine = controller ? controller->engine.get() : nullptr;
  // Before the first frame the scheduled (or withheld) first frame stays as it is.
  if (engine && engine->frames > 0) engine->scheduleFrame(1);
}

bool KovrelViewControllerHandleTopLevelWindowMessage(KovrelViewControllerRef controller, KovrelNativeWindow window,
                                                     uint32_t message, uintptr_t wparam, intptr_t lparam,
                                                     intptr_t* result) {
  KovrelEngine_* engine = controller ? controller->engine.get() : nullptr;
  if (!engine) return false;
  engine->topLevel = static_cast<HWND>(window);
  json entry = {{"call", "hook"},
                {"message", message},
                {"wParam", static_cast<unsigned long long>(wparam)},
                {"lParam", static_cast<long long>(lparam)}};
  const json& take = script().contains("takeMessages") ? script()["takeMessages"] : json::array();
  for (const json& taken : take) {
    // The fallback -1 keeps an entry without a message number from matching a window message. The
    // first match wins, and result is written only then.
    if (scriptInt(taken, "message", -1) == static_cast<int>(message)) {
      entry["taken"] = true;
      record(entry);
      *result = scriptInt(taken, "result", 0);
      return true;
    }
  }
  record(entry);
  return false;
}

KovrelNativeWindow KovrelViewGetNativeWindow(KovrelViewRef view) {
  record({{"call", "viewNativeWindow"}});
  return view ? view->hwnd : nullptr;
}

void KovrelEngineReloadSystemFonts(KovrelEngineRef engine) {
  record({{"call", "reloadSystemFonts"}});
  if (engine && engine->view) InvalidateRect(engine->view->hwnd, nullptr, FALSE);
}

void KovrelEngineAddNextFrameCallback(KovrelEngineRef engine, KovrelCallback callback, void* userData) {
  record({{"call", "addNextFrameCallback"}});
  // Adding a callback schedules no frame: it waits for one already pending or requested later.
  if (engine && callback) engine->nextFrame.emplace_back(callback, userData);
}

KovrelPluginRegistrarRef KovrelEngineGetRegistrarForPlugin(KovrelEngineRef engine, const char* pluginName) {
  record({{"call", "registrarForPlugin"}, {"name", pluginName ? pluginName : ""}});
  if (!engine || !pluginName) return nullptr;
  auto& slot = engine->registrars[pluginName];
  // One registrar for each name: asking again gives the same pointer, good until the engine is
  // destroyed.
  if (!slot) slot.reset(new KovrelPluginRegistrar_{engine, pluginName});
  return slot.get();
}

unsigned int KovrelGetDpiForMonitor(KovrelMonitor monitor) {
  using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Loaded at run time because older Windows versions lack GetDpiForMonitor. If it is missing or
  // fails, the screen's LOGPIXELSX is used. A null monitor means the primary one, which holds the
  // point 0, 0.
  HMODULE shcore = LoadLibraryW(L"shcore.dll");
  auto getDpi = shcore ? reinterpret_cast<GetDpiForMonitorFunction>(
                             reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                       : nullptr;
  HMONITOR target = monitor ? static_cast<HMONITOR>(monitor) : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  UINT x = 96, y = 96;
  if (!getDpi || FAILED(getDpi(target, 0 /* effective DPI */, &x, &y))) {
    HDC screen = GetDC(nullptr);
    x = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  if (shcore) FreeLibrary(shcore);
  record({{"call", "dpiForMonitor"}, {"monitorGiven", monitor != nullptr}, {"dpi", x}});
  return x;
}

void KovrelEngineResyncOutputStreams(void) {
  // The Win32 handle and the C runtime's descriptor 1 are logged separately because they can
  // differ: attaching a console does not by itself redirect the descriptor that printf uses.
  record({{"call", "resyncOutputStreams"},
          {"console", hasConsole()},
          {"stdout", fileTypeName(GetStdHandle(STD_OUTPUT_HANDLE))},
          {"crtStdout", fileTypeName(reinterpret_cast<HANDLE>(_get_osfhandle(1)))}});
}

void KovrelPluginRegistrarSetMethodHandler(KovrelPluginRegistrarRef registrar, const char* channel,
                                           KovrelMethodHandler handler, void* userData) {
  record({{"call", "setMethodHandler"},
          {"plugin", registrar ? registrar->name : ""},
          {"channel", channel ? channel : ""},
          {"remove", handler == nullptr}});
  if (!registrar || !channel) return;
  if (handler) {
    // Channels are shared by all plugins, so a second handler on the same channel replaces the
    // first.
    registrar->engine->handlers[channel] = Handler{handler, userData};
  } else {
    registrar->engine->handlers.erase(channel);
  }
}

KovrelEngineRef KovrelPluginRegistrarGetEngine(KovrelPluginRegistrarRef registrar) {
  return registrar ? registrar->engine : nullptr;
}

KovrelViewRef KovrelPluginRegistrarGetView(KovrelPluginRegistrarRef registrar) {
  return registrar ? registrar->engine->view.get() : nullptr;
}

// Can be called from any thread, as it touches only the reply and posts the answer. deliver
// deletes the reply, so each one may be answered once, by this function or by
// KovrelMethodReplyError.
void KovrelMethodReplySuccess(KovrelMethodReplyRef reply, const char* resultJson) {
  if (!reply) return;
  auto* answer = new Answer{reply, std::nullopt, {}, {}, {}};
  const std::string result = resultJson ? resultJson : "null";
  if (json::accept(result)) {
    answer->result = result;
  } else {
    // Text that is not JSON turns the success into an error without message or details.
    answer->code = KOVREL_ERROR_INVALID_JSON;
  }
  post(answer);
}

void KovrelMethodReplyError(KovrelMethodReplyRef reply, const char* code, const char* message,
                            const char* detailsJson) {
  if (!reply) return;
  // A null code becomes an empty string, which deliver passes as a non-null error_code, so the
  // response remains an error.
  auto* answer = new Answer{reply, std::nullopt, code ? code : "", message ? message : "", {}};
  answer->hasMessage = message != nullptr;
  if (detailsJson) {
    answer->hasDetails = true;
    answer->details = detailsJson;
  }
  post(answer);
}

void KovrelEngineInvokeMethod(KovrelEngineRef engine, const char* channel, const char* method,
                              const char* argumentsJson, KovrelResponseCallback callback, void* userData) {
  const std::string arguments = argumentsJson ? argumentsJson : "null";
  record({{"call", "invokeMethod"},
          {"channel", channel ? channel : ""},
          {"method", method ? method : ""},
          {"arguments", json::parse(arguments, nullptr, false)}});
  if (!engine || !channel || !method) return;
  // From here the reply belongs to whoever answers it: an error call below, or the handler, at
  // once or later.
  auto* reply = new KovrelMethodReply_{engine->messages, callback, userData, channel, method};
  const auto handler = engine->handlers.find(channel);
  // Bad JSON is reported ahead of a missing handler. Both errors are posted like a handler's
  // answer, so the callback comes from the message loop and not during this call.
  if (!json::accept(arguments)) {
    KovrelMethodReplyError(reply, KOVREL_ERROR_INVALID_JSON, "the arguments are not JSON", nullptr);
  } else if (handler == engine->handlers.end()) {
    KovrelMethodReplyError(reply, KOVREL_ERROR_MISSING_PLUGIN, (std::string("no handler on ") + channel).c_str(),
                           nullptr);
  } else {
    // The arguments pointer is good only during this call; a handler that goes on working
    // afterwards needs its own copy.
    handler->second.function(method, arguments.c_str(), reply, handler->second.userData);
  }
}
