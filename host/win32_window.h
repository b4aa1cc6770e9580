#pragma once

// The host's top-level window: a DPI-aware Win32 window that follows the user's light or dark app
// theme and hosts one child content window (the engine's view). Derived windows hook into its
// creation, destruction and messages.

#include <windows.h>

#include <string>

namespace kovrel::host {

class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window, hidden, with `origin` and `size` given in 96-DPI units and scaled by the DPI
  // of the monitor nearest to the origin. False when the window, or what OnCreate builds, could not
  // be created.
  bool Create(const std::wstring& title, const Point& origin, const Size& size);
  // Shows the window restored and activated; true when it was visible before.
  bool Show();
  // Ends the window (OnDestroy first); the window class goes with the last window.
  void Destroy();
  // Makes `content` the window's child, filling its client area, with the keyboard focus.
  void AttachContent(HWND content);
  RECT ClientArea() const;
  HWND GetHandle() const { return _window; }
  // When set, destroying the window ends the thread's message loop.
  void SetExitOnClose(bool exitOnClose) { _quitOnClose = exitOnClose; }

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  virtual bool OnCreate();
  virtual void OnDestroy();

 private:
  friend class WindowClassRegistry;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Sets the immersive dark mode attribute from the user's app theme; leaves the frame as it is
  // when the theme cannot be read.
  static void ApplyTheme(HWND window);

  bool _quitOnClose = false;
  HWND _window = nullptr;
  HWND _content = nullptr;
};

// Live Win32Window objects in this process.
int ActiveWindowCount();

}  // namespace kovrel::host
