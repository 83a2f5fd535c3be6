/*
 * Creates the main window and runs its window procedure, which turns system messages into calls on
 * MainWindowEvents. The events pointer travels through CreateWindowExW into the window's user
 * data, where each later message finds it. Sizes are computed from the DPI, first the system's and
 * then that of the monitor the window landed on. Text set to stand in for the page is kept in one
 * shared string, which painting and resizing read, so all of this belongs to the window's thread.
 */
#include "shell_win32/main_window.hpp"

#include <dwmapi.h>

#include <string>

#include "app_identity.hpp"
#include "shell/window_look.hpp"
#include "shell_win32/hresult_text.hpp"
#include "shell_win32/resources.h"
#include "wide_text_win32.hpp"

namespace zelvane::shell_win32 {

namespace {

constexpr UINT kDefaultDpi = USER_DEFAULT_SCREEN_DPI;
// Not in older headers; the attribute Windows 10 20H1 and later read.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr const wchar_t* kPersonalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The text the window shows in place of the page, if any; window thread only.
std::wstring shown_text;

// BeginPaint and EndPaint run even when there is no text: they mark the area as painted, and
// without them WM_PAINT would keep coming.
void paint(HWND window) {
  PAINTSTRUCT paint;
  HDC context = ::BeginPaint(window, &paint);
  if (!shown_text.empty()) {
    RECT area;
    ::GetClientRect(window, &area);
    ::InflateRect(&area, -24, -24);
    ::SetBkMode(context, TRANSPARENT);
    ::SetTextColor(context, ::GetSysColor(COLOR_WINDOWTEXT));
    auto* font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    auto* previous = ::SelectObject(context, font);
    ::DrawTextW(context, shown_text.c_str(), -1, &area, DT_CENTER | DT_WORDBREAK);
    ::SelectObject(context, previous);
  }
  ::EndPaint(window, &paint);
}

// Null until WM_NCCREATE has stored the pointer; the window procedure leaves messages that arrive
// earlier to the system.
MainWindowEvents* events_of(HWND window) {
  return reinterpret_cast<MainWindowEvents*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

bool system_uses_dark_apps() {
  // Stays 1, meaning light, unless the registry says otherwise; a value that is missing or of
  // another type also counts as light.
  DWORD light = 1;
  DWORD size = sizeof light;
  if (::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                     nullptr, &light, &size) != ERROR_SUCCESS) {
    return false;
  }
  return light == 0;
}

// The frame follows the system's app theme, now and whenever it changes.
void follow_system_theme(HWND window) {
  BOOL dark = system_uses_dark_apps() ? TRUE : FALSE;
  // Older systems have no dark frame; the light one is right there.
  (void)::DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
}

UINT window_dpi(HWND window) {
  // With no window yet, the system's DPI is the best guess. The fallback below keeps a failed
  // query, which gives 0, from scaling the window to nothing.
  UINT dpi = window != nullptr ? ::GetDpiForWindow(window) : ::GetDpiForSystem();
  return dpi != 0 ? dpi : kDefaultDpi;
}

// The outer size whose client area is the configured size at `dpi`.
SIZE outer_size(UINT dpi) {
  // At 144 DPI, for example, a width of 820 becomes 820 * 144 / 96 = 1230 before the frame is
  // added.
  RECT frame{0, 0, ::MulDiv(shell::kWindowWidth, static_cast<int>(dpi), kDefaultDpi),
             ::MulDiv(shell::kWindowHeight, static_cast<int>(dpi), kDefaultDpi)};
  ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  // The adjustment moves left and top below zero, so the size is the difference of the edges, not
  // right and bottom alone.
  return {frame.right - frame.left, frame.bottom - frame.top};
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  MainWindowEvents* events = events_of(window);
  if (events == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  // The registered number is known only at run time, so it cannot be a case label. The test
  // against 0 keeps WM_NULL from passing as a show request when registration failed.
  if (message == show_window_message() && message != 0)
    return events->show_requested() ? kShown : 0;

  switch (message) {
    case WM_CLOSE:
      events->close_requested();
      return 0;  // the exit hides and ends the window itself
    // Agrees to the logout without closing anything yet, because the session's end can still be
    // called off; WM_ENDSESSION then arrives with a zero wparam and the window carries on.
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // A logout is a close like any other: the exit policy decides about the worker.
      if (wparam) events->close_requested();
      return 0;
    case WM_SIZE: {
      RECT client;
      ::GetClientRect(window, &client);
      events->resized(client);
      // The text is centred and wrapped to the width, so a new size moves all of it, not just the
      // newly uncovered strip.
      if (!shown_text.empty()) ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) events->activated();
      return 0;
    case WM_DPICHANGED: {
      // The system's rectangle already fits the new scale. Applying it changes the size, so
      // WM_SIZE follows and passes the new client area on.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETTINGCHANGE:
      // lparam may be null; otherwise it names the setting that changed, and only a colour change
      // matters here.
      if (lparam != 0 && ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(lparam), -1,
                                                L"ImmersiveColorSet", -1, FALSE) == CSTR_EQUAL) {
        follow_system_theme(window);
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

UINT show_window_message() {
  // Registered once per process. The same string yields the same number in other processes, which
  // is how a second start's message is recognised.
  static const UINT message = ::RegisterWindowMessageW(
      (identity::kApplicationIdWide + std::wstring(L".show-window")).c_str());
  return message;
}

Result<HWND> create_main_window(MainWindowEvents& events) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kMainWindowClass;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.hIcon = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(ZELVANE_APP_ICON), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  window_class.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(ZELVANE_APP_ICON), IMAGE_ICON,
                   ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  if (::RegisterClassExW(&window_class) == 0)
    return make_error(hresult_text(HRESULT_FROM_WIN32(::GetLastError())));

  SIZE size = outer_size(window_dpi(nullptr));
  // The last argument is what WM_NCCREATE reads back as lpCreateParams, and it happens before this
  // call returns.
  HWND window = ::CreateWindowExW(0, kMainWindowClass, identity::kProductNameWide,
                                  WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, size.cx,
                                  size.cy, nullptr, nullptr, instance, &events);
  if (window == nullptr) return make_error(hresult_text(HRESULT_FROM_WIN32(::GetLastError())));
  // The system picked the monitor only now; size the window for its scale.
  if (UINT dpi = window_dpi(window); dpi != window_dpi(nullptr)) {
    SIZE scaled = outer_size(dpi);
    ::SetWindowPos(window, nullptr, 0, 0, scaled.cx, scaled.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Set before the window is shown, so the frame does not first appear in the wrong theme. Showing
  // it can call resized and activated before the caller has the handle.
  follow_system_theme(window);
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetForegroundWindow(window);
  return window;
}

void show_text_in_window(HWND window, const std::string& text) {
  // Kept as a copy because every later WM_PAINT draws it again; an empty text leaves only the
  // background.
  shown_text = platform::to_wide(text);
  ::InvalidateRect(window, nullptr, TRUE);
}

void bring_to_front(HWND window) {
  // Restoring only a minimised window matters: SW_RESTORE would also shrink a maximised one.
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  // While a dialog of the window is open, the dialog is what the user needs:
  // the window itself takes no input then.
  ::SetForegroundWindow(::GetLastActivePopup(window));
}

}  // namespace zelvane::shell_win32
