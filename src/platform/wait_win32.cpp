/*
 * Waits on kernel handles with WaitForMultipleObjects, and builds WakeSignal on an event object.
 * One system call covers the whole wait, so its single return value has to be sorted into timeout,
 * ready index or failure.
 */
#include "platform/wait.hpp"

#include <windows.h>

#include <vector>

#include "os_error.hpp"
#include "platform/wait_native.hpp"

namespace zelvane::platform {

namespace {

HANDLE as_handle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

}  // namespace

void native::close_waitable(std::intptr_t& held) {
  if (held != -1 && held != 0) ::CloseHandle(as_handle(held));
  held = -1;
}

Result<std::optional<size_t>> wait_for_any(std::span<const WaitHandle> handles,
                                           std::optional<std::chrono::milliseconds> limit) {
  // The system call takes between 1 and MAXIMUM_WAIT_OBJECTS handles, so an empty span is an error
  // here even when a limit is given.
  if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS)
    return make_error(os_error_text(ERROR_INVALID_PARAMETER));
  std::vector<HANDLE> awaited;
  awaited.reserve(handles.size());
  for (const auto& handle : handles)
    awaited.push_back(as_handle(handle.native));
  // INFINITE itself means no limit, so a limit never reaches it.
  DWORD wait_limit = INFINITE;
  if (limit) {
    // A zero or negative limit becomes 0, which tests the handles once without blocking.
    wait_limit = limit->count() <= 0 ? 0
                 : *limit >= std::chrono::milliseconds(INFINITE)
                     ? INFINITE - 1
                     : static_cast<DWORD>(limit->count());
  }
  DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(awaited.size()), awaited.data(), FALSE,
                                         wait_limit);
  if (woken == WAIT_TIMEOUT) return std::optional<size_t>();
  if (woken < WAIT_OBJECT_0 + awaited.size()) return std::optional<size_t>(woken - WAIT_OBJECT_0);
  // A mutex whose owner ended without releasing it reports in this second range and counts as
  // ready. With three handles, WAIT_ABANDONED_0 + 1 gives index 1.
  if (woken >= WAIT_ABANDONED_0 && woken < WAIT_ABANDONED_0 + awaited.size())
    return std::optional<size_t>(woken - WAIT_ABANDONED_0);
  return make_error(os_error_text(static_cast<int>(::GetLastError())));
}

Result<WakeSignal> WakeSignal::create() {
  // Manual reset: it stays raised until the waiter lowers it.
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return make_error(os_error_text(static_cast<int>(::GetLastError())));
  return WakeSignal(reinterpret_cast<std::intptr_t>(event));
}

void WakeSignal::raise() {
  if (native_ != -1) ::SetEvent(as_handle(native_));
}

// However many raises came before, one reset clears them. The waiter should lower first and then
// look at what the raise announced, because a raise landing between a look and the reset would be
// wiped out.
void WakeSignal::lower() {
  if (native_ != -1) ::ResetEvent(as_handle(native_));
}

}  // namespace zelvane::platform
