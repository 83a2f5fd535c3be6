#include "shell_win32/single_instance.hpp"

#include <chrono>
#include <string>

#include "app_identity.hpp"
#include "logging/log.hpp"
#include "os_error.hpp"
#include "shell_win32/main_window.hpp"

namespace zelvane::shell_win32 {

namespace {

using namespace std::chrono_literals;

// "Local\": the current session's namespace, so each signed-in user has one.
const std::wstring kInstanceMutex =
    std::wstring(L"Local\\") + identity::kApplicationIdWide + L".instance";
// A closing instance is stopping its worker: at most two stop requests and a
// 4 s grace, then its last command; well beyond that, something is wrong.
constexpr auto kClosingWaitLimit = 30s;
// The first one's window answers at once unless its thread is busy; a busy
// window is still a running Zelvane.
constexpr UINT kShowAnswerLimitMs = 5000;
// A starting instance's window appears without a signal to wait on, so the
// window is asked for again this often while the mutex is waited for.
constexpr DWORD kAskAgainPeriodMs = 500;

bool owned(DWORD wait) {
  // An abandoned mutex is ours all the same: its owner ended.
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// Asks the first instance's window to come to the front. Whether it did; a
// window that is closing (hidden, answering 0) or not there yet does not.
bool ask_first_to_show() {
  HWND first = ::FindWindowW(kMainWindowClass, nullptr);
  if (first == nullptr) return false;
  // The first may bring itself to the front only if we let it.
  DWORD first_process = 0;
  ::GetWindowThreadProcessId(first, &first_process);
  ::AllowSetForegroundWindow(first_process);
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(first, show_window_message(), 0, 0, SMTO_ABORTIFHUNG,
                             kShowAnswerLimitMs, &answer)) {
    return false;
  }
  return static_cast<LRESULT>(answer) == kShown;
}

}  // namespace

InstanceClaim claim_single_instance() {
  // Never closed: the process holds it until it ends.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kInstanceMutex.c_str());
  if (mutex == nullptr) {
    // Without the mutex there is no telling; a window is better than none.
    log::warning("the one-instance mutex cannot be made: " +
                 platform::os_error_text(static_cast<int>(::GetLastError())));
    return InstanceClaim::kFirst;
  }
  if (owned(::WaitForSingleObject(mutex, 0))) return InstanceClaim::kFirst;
  if (ask_first_to_show()) {
    log::info("Zelvane is already running; its window was brought to the front");
    return InstanceClaim::kShownElsewhere;
  }
  // Closing, or still starting: wait for it to end or to show itself.
  auto deadline = std::chrono::steady_clock::now() + kClosingWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (owned(::WaitForSingleObject(mutex, kAskAgainPeriodMs))) return InstanceClaim::kFirst;
    if (ask_first_to_show()) return InstanceClaim::kShownElsewhere;
  }
  log::warning("another Zelvane neither ended nor showed its window; this one ends");
  return InstanceClaim::kShownElsewhere;
}

}  // namespace zelvane::shell_win32
