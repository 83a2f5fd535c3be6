#pragma once

// The running program's own path, however long: for the Windows test helper
// programs, which start copies of themselves.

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

}  // namespace zelvane::testing
