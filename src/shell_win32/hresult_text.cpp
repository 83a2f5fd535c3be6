/*
 * Turns an HRESULT into a single line for logs and dialogs by asking Windows for its sentence,
 * trimming that and appending the code.
 */
#include "shell_win32/hresult_text.hpp"

#include <cstdio>

#include "wide_text_win32.hpp"

namespace zelvane::shell_win32 {

namespace {

std::string system_message(HRESULT outcome) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(outcome), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A length of zero means there is no text for this code and no buffer to free; the caller puts
  // its own words in place of the empty string.
  if (length == 0) return {};
  std::string message = platform::from_wide(std::wstring_view(buffer, length));
  ::LocalFree(buffer);
  // The system's sentences end in a line break; their full stop stays.
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                              message.back() == ' ' || message.back() == '\t')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

std::string hresult_text(HRESULT outcome) {
  char code[16];
  // Eight digits, the prefix and the terminator take 11 of the 16 characters.
  std::snprintf(code, sizeof code, "0x%08lX",
                static_cast<unsigned long>(static_cast<DWORD>(outcome)));
  std::string message = system_message(outcome);
  return (message.empty() ? std::string("Unknown error") : message) + " (" + code + ")";
}

}  // namespace zelvane::shell_win32
