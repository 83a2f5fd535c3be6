/*
 * Holds the instance lock as a file handle opened without sharing; closing it lets another opener
 * in.
 */
#include "platform/instance_lock.hpp"

#include <windows.h>

#include <utility>

#include "os_error.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::platform {

Result<InstanceLock> InstanceLock::acquire(const std::string& path) {
  // No sharing: a second opener fails while this handle lives.
  HANDLE file = ::CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // The file being open elsewhere is the expected case and gets its own error; other codes are
    // passed on as system text.
    if (code == ERROR_SHARING_VIOLATION) return make_error(kHeldElsewhere);
    return make_error(os_error_text(static_cast<int>(code)));
  }
  return InstanceLock(reinterpret_cast<long long>(file));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

InstanceLock::~InstanceLock() {
  // -1 marks a moved-from lock, whose handle now belongs to the new owner.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace zelvane::platform
