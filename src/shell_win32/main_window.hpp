#pragma once

// Window "main": title Zelvane, 820 x 640 logical pixels at the system's
// position, resizable, with the application's icon and the system's light or
// dark frame. Its procedure only forwards to MainWindowEvents.

#include <windows.h>

#include <string>

#include "result.hpp"

namespace zelvane::shell_win32 {

// The class a second start looks for.
inline constexpr const wchar_t* kMainWindowClass = L"ZelvaneMainWindow";
// Registered message a second start sends (show_window_message); the window
// answers kShown when it came to the front, 0 while it is closing.
inline constexpr LRESULT kShown = 1;

class MainWindowEvents {
 public:
  virtual ~MainWindowEvents() = default;
  // The user, the system or the session asks the window to close.
  virtual void close_requested() = 0;
  // The client area changed size.
  virtual void resized(RECT client) = 0;
  // The window became active: the keyboard goes to the page.
  virtual void activated() = 0;
  // A second start asks for the window. Whether it came to the front.
  virtual bool show_requested() = 0;
};

// Creates window "main", shown and active. `events` must outlive the window.
// Error: the system's error text.
Result<HWND> create_main_window(MainWindowEvents& events);

// The registered message a second start sends (0 when it cannot be registered).
UINT show_window_message();

// Brings `window` to the front, restored if it was minimised, or the dialog
// it shows, if any.
void bring_to_front(HWND window);

// Shows `text` in the window's client area, centred, in place of the page
// (whose control the caller hides).
void show_text_in_window(HWND window, const std::string& text);

}  // namespace zelvane::shell_win32
