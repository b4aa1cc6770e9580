/*
 * Ties one top-level window to each Win32Window object and routes its messages there. Create hands
 * the object to Windows, WindowProc stores it in the window's user data on WM_NCCREATE, and later
 * messages go to the virtual HandleMessage. Destroy and the WM_DESTROY handler call into each
 * other, so teardown is written to be entered twice. A process-wide count of live objects, not of
 * open windows, decides when the shared window class is unregistered.
 */
#include "win32_window.h"

#include <dwmapi.h>

#include "kovrel/engine/embedding.h"
#include "resources/resource.h"

namespace kovrel::host {
namespace {

constexpr const wchar_t* kWindowClassName = L"HOST_RUNNER_WIN32_WINDOW";
constexpr const wchar_t* kThemeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* kLightThemeValue = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers lack.
constexpr DWORD kImmersiveDarkModeAttribute = 20;

int gActiveWindowCount = 0;

// The cast drops the fraction: 101 with a factor of 1.5 gives 151, not 152.
int Scale(int value, double factor) { return static_cast<int>(value * factor); }

// Scales the non-client area (caption, frame) with the DPI, on systems that offer it per window.
void ScaleNonClientAreaWithDpi(HWND window) {
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (!user32) return;
  using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
  // Looked up at run time, since linking to the function directly would keep the program from
  // starting on a Windows whose User32.dll lacks it. A null result just skips the scaling.
  auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable) enable(window);
  FreeLibrary(user32);
}

}  // namespace

// Registers the window class on first use and unregisters it when the last window goes.
class WindowClassRegistry {
 public:
  static WindowClassRegistry& Instance() {
    static WindowClassRegistry* registry = new WindowClassRegistry;  // kept to the end of the process
    return *registry;
  }

  const wchar_t* GetWindowClass() {
    if (!_registered) {
      WNDCLASSW windowClass{};
      windowClass.style = CS_HREDRAW | CS_VREDRAW;
      // WindowProc is private. The friend declaration in the header names
      // kovrel::host::WindowClassRegistry, so this class has to stay outside the unnamed
      // namespace.
      windowClass.lpfnWndProc = Win32Window::WindowProc;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
      windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      // Without a brush Windows does not erase the client area, which is left to the content to
      // paint.
      windowClass.hbrBackground = nullptr;
      windowClass.lpszMenuName = nullptr;
      windowClass.lpszClassName = kWindowClassName;
      RegisterClassW(&windowClass);
      _registered = true;
    }
    return kWindowClassName;
  }

  void UnregisterWindowClass() {
    // Fails while a window of the class still exists (a Destroy nested in WM_DESTROY); the outer
    // Destroy then unregisters it.
    if (_registered && UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr))) _registered = false;
  }

 private:
  WindowClassRegistry() = default;
  bool _registered = false;
};

int ActiveWindowCount() { return gActiveWindowCount; }

Win32Window::Win32Window() { ++gActiveWindowCount; }

Win32Window::~Win32Window() {
  // Counted down first, so that Destroy sees zero for the last object and drops the class. The
  // derived part is already gone here, so virtual calls made during this Destroy reach only this
  // class's OnDestroy and HandleMessage.
  --gActiveWindowCount;
  Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin, const Size& size) {
  // A repeated Create replaces the earlier window. This object is still counted, so the class
  // stays registered.
  Destroy();
  const wchar_t* windowClass = WindowClassRegistry::Instance().GetWindowClass();

  HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  // 96 DPI is scale 1.0; at 144 DPI the scale is 1.5 and a width of 1280 becomes 1920.
  const double scale = KovrelGetDpiForMonitor(monitor) / 96.0;

  // Passing `this` lets WindowProc set _window during the call, so handlers that run before
  // CreateWindowExW returns can already use the handle.
  HWND window = CreateWindowExW(0, windowClass, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
                                Scale(origin.y, scale), Scale(size.width, scale), Scale(size.height, scale), nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return false;
  ApplyTheme(window);
  // A false result does not destroy the window here; it stays until Destroy or the destructor
  // runs.
  return OnCreate();
}

bool Win32Window::Show() { return ShowWindow(_window, SW_SHOWNORMAL); }

void Win32Window::Destroy() {
  // Runs twice for an open window: here, and again when DestroyWindow sends WM_DESTROY and the
  // handler below calls Destroy. Overrides must accept the second call.
  OnDestroy();
  if (_window) {
    DestroyWindow(_window);
    _window = nullptr;
  }
  if (gActiveWindowCount == 0) WindowClassRegistry::Instance().UnregisterWindowClass();
}

void Win32Window::AttachContent(HWND content) {
  _content = content;
  // The window must exist by now: with a null parent, SetParent would make the content a child of
  // the desktop.
  SetParent(content, _window);
  const RECT frame = ClientArea();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  SetFocus(_content);
}

RECT Win32Window::ClientArea() const {
  RECT frame{};
  GetClientRect(_window, &frame);
  return frame;
}

LRESULT CALLBACK Win32Window::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* creation = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    ScaleNonClientAreaWithDpi(window);
    self->_window = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE. No object is stored
  // at that point, so they get the default handling.
  if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->HandleMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // Cleared before Destroy, so that the nested call does not use DestroyWindow on a window
      // already being destroyed.
      _window = nullptr;
      Destroy();
      if (_quitOnClose) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // The suggested rectangle is already sized for the new DPI, so Scale must not be applied to
      // it.
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_SIZE: {
      if (_content) {
        const RECT frame = ClientArea();
        MoveWindow(_content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      if (_content) SetFocus(_content);
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplyTheme(window);
      return 0;

    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool Win32Window::OnCreate() { return true; }

void Win32Window::OnDestroy() {}

void Win32Window::ApplyTheme(HWND window) {
  DWORD light = 0;
  // RegGetValueW reads this as the buffer's capacity, so it has to be set before the call.
  DWORD size = sizeof light;
  // Only a DWORD counts: any other kind of value leaves the frame as it is.
  if (RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kLightThemeValue, RRF_RT_REG_DWORD, nullptr, &light, &size) !=
      ERROR_SUCCESS) {
    return;
  }
  const BOOL dark = light == 0;
  DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &dark, sizeof dark);
}

}  // namespace kovrel::host
