#pragma once

// The running program's own path, however long, and a copy of it started:
// for the Windows test helper programs, which start copies of themselves.

#include <windows.h>

#include <string>

namespace zelvane::testing {

inline std::wstring own_path() {
  std::wstring path(256, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A truncated name fills the buffer exactly.
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);
  }
}

// Starts this program again with `arguments` (already quoted as needed), with
// no console window and nothing inherited. Its pid, or 0 when it could not
// be started.
inline DWORD start_copy_of_self(const std::wstring& arguments) {
  std::wstring self = own_path();
  if (self.empty()) return 0;
  std::wstring command = L"\"" + self + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &created)) {
    return 0;
  }
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  return created.dwProcessId;
}

}  // namespace zelvane::testing
