#include "shell_win32/single_instance.hpp"

#include <chrono>
#include <string>

#include "logging/log.hpp"
#include "shell_win32/hresult_text.hpp"
#include "shell_win32/instance_names.hpp"
#include "shell_win32/main_window.hpp"

namespace zelvane::shell_win32 {

namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kMutexName = L"instance";
// Where the first one writes its process id for a second start in the same
// session; another session cannot reach its windows anyway.
constexpr const wchar_t* kProcessName = L"process";
// A closing instance is stopping its worker: at most two stop requests and a
// 4 s grace, then its last command; well beyond that, something is wrong.
constexpr auto kClosingWaitLimit = 30s;
// The first one's window answers at once unless its thread is busy; a busy
// window is still a running Zelvane.
constexpr UINT kShowAnswerLimitMs = 5000;
// The first one writes its process id the moment it owns the mutex; still
// none after this long, it runs in another session, out of reach.
constexpr auto kOtherSessionGrace = 2s;
// A starting instance's window appears without a signal to wait on, so the
// window is asked for again this often while the mutex is waited for.
constexpr DWORD kAskAgainPeriodMs = 500;

bool owned(DWORD wait) {
  // An abandoned mutex is ours all the same: its owner ended.
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// The first one, once it owns the mutex: its process id, in a mapping the
// process holds until it ends.
void publish_process_id(const std::wstring& sid) {
  HANDLE mapping =
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                           session_object_name(sid, kProcessName).c_str());
  void* view = mapping ? ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DWORD)) : nullptr;
  if (view == nullptr) {
    log::warning("a second start cannot find this one's windows: " +
                 hresult_text(HRESULT_FROM_WIN32(::GetLastError())));
    return;
  }
  *static_cast<volatile DWORD*>(view) = ::GetCurrentProcessId();
}

// The first one's process id, when it runs in this session and has written it.
DWORD first_process_id(const std::wstring& sid) {
  HANDLE mapping =
      ::OpenFileMappingW(FILE_MAP_READ, FALSE, session_object_name(sid, kProcessName).c_str());
  if (mapping == nullptr) return 0;
  DWORD process = 0;
  if (void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
    process = *static_cast<volatile DWORD*>(view);
    ::UnmapViewOfFile(view);
  }
  ::CloseHandle(mapping);
  return process;
}

struct FirstWindows {
  HWND main = nullptr;   // window "main", shown
  HWND other = nullptr;  // any other shown top-level window (a dialog without the window)
};

FirstWindows shown_windows_of(DWORD process) {
  struct Search {
    DWORD process;
    FirstWindows found;
  } search{process, {}};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != s->process || !::IsWindowVisible(window)) return TRUE;
        wchar_t name[64];
        bool is_main = ::GetClassNameW(window, name, 64) > 0 &&
                       std::wstring_view(name) == std::wstring_view(kMainWindowClass);
        (is_main ? s->found.main : s->found.other) = window;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Brings process `first`'s window, or the dialog it shows, to the front.
// Whether it did; a first one that is closing (its window hidden, answering
// 0) or not shown yet does not.
bool bring_forward(DWORD first) {
  FirstWindows windows = shown_windows_of(first);
  // The first may bring itself to the front only if we let it.
  ::AllowSetForegroundWindow(first);
  if (windows.main != nullptr) {
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(windows.main, show_window_message(), 0, 0, SMTO_ABORTIFHUNG,
                                 kShowAnswerLimitMs, &answer) &&
           static_cast<LRESULT>(answer) == kShown;
  }
  // A dialog with no window behind it (the engine failed): the dialog itself.
  if (windows.other != nullptr)
    return ::SetForegroundWindow(::GetLastActivePopup(windows.other)) != FALSE;
  return false;
}

}  // namespace

InstanceClaim claim_single_instance() {
  auto sid = current_user_sid();
  if (!sid) {
    // Without the user there is no name; a window is better than none.
    log::warning("the one-instance mutex cannot be named: " + sid.error());
    return InstanceClaim::kFirst;
  }
  // Never closed: the process holds it until it ends.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, user_wide_object_name(*sid, kMutexName).c_str());
  if (mutex == nullptr) {
    log::warning("the one-instance mutex cannot be made: " +
                 hresult_text(HRESULT_FROM_WIN32(::GetLastError())));
    return InstanceClaim::kFirst;
  }
  // Closing, still starting, or showing itself: wait for it to end or to
  // come forward, within a limit.
  auto start = std::chrono::steady_clock::now();
  for (DWORD wait = 0;; wait = kAskAgainPeriodMs) {
    if (owned(::WaitForSingleObject(mutex, wait))) {
      publish_process_id(*sid);
      return InstanceClaim::kFirst;
    }
    DWORD first = first_process_id(*sid);
    if (first != 0 && bring_forward(first)) {
      log::info("Zelvane is already running; its window was brought to the front");
      return InstanceClaim::kShownElsewhere;
    }
    auto waited = std::chrono::steady_clock::now() - start;
    if (first == 0 && waited >= kOtherSessionGrace) {
      log::warning("Zelvane runs in another session of this user");
      return InstanceClaim::kUnreachable;
    }
    if (waited >= kClosingWaitLimit) break;
  }
  log::warning("another Zelvane of this user neither ended nor came to the front");
  return InstanceClaim::kUnreachable;
}

}  // namespace zelvane::shell_win32
