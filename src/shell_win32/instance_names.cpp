/*
 * Builds the names of per-user system objects and finds the user's SID that goes into them. The
 * SID is read from the process token first, then passed with a short suffix to one of the two
 * naming functions, which differ only in their namespace prefix.
 */
#include "shell_win32/instance_names.hpp"

#include <sddl.h>

#include <vector>

#include "app_identity.hpp"
#include "shell_win32/hresult_text.hpp"

namespace zelvane::shell_win32 {

namespace {

std::wstring object_name(std::wstring_view space, std::wstring_view user_sid,
                         std::wstring_view what) {
  std::wstring name(space);
  name += identity::kApplicationIdWide;
  name += L'.';
  name += user_sid;
  name += L'.';
  name += what;
  return name;
}

Error last_error(const char* step) {
  return Error{std::string(step) + ": " + hresult_text(HRESULT_FROM_WIN32(::GetLastError()))};
}

}  // namespace

std::wstring user_wide_object_name(std::wstring_view user_sid, std::wstring_view what) {
  return object_name(L"Global\\", user_sid, what);
}

std::wstring session_object_name(std::wstring_view user_sid, std::wstring_view what) {
  return object_name(L"Local\\", user_sid, what);
}

Result<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return last_error("the process's token cannot be read");
  // The first query has no buffer and only learns the size, since the SID stored behind TOKEN_USER
  // varies in length.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  bool read = size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!read) return last_error("the process's user cannot be read");
  wchar_t* text = nullptr;
  // The SID pointer leads into `user`, so that buffer must live until the text is made.
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
    return last_error("the user's SID cannot be written out");
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace zelvane::shell_win32
