/*
 * Reads the thread's last Win32 error, and turns a code into text by way of the system's
 * wide-character message.
 */
#include "os_error.hpp"

#include <windows.h>

#include "wide_text_win32.hpp"

namespace zelvane::platform {

int last_os_error() {
  return static_cast<int>(::GetLastError());
}

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer through this argument,
  // hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they
  // are.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0) {
    message = from_wide(std::wstring_view(buffer, length));
    ::LocalFree(buffer);
    // The system's messages end in a line break; their own full stop stays.
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                                message.back() == ' ' || message.back() == '\t')) {
      message.pop_back();
    }
  }
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace zelvane::platform
