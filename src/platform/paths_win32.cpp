#include "platform/paths.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "file_handle_win32.hpp"
#include "os_error.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::platform {

namespace {

Error last_error() {
  return make_error(os_error_text(static_cast<int>(::GetLastError())));
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Length of the part of `path` that names a root and has no parent: "C:\",
// "C:", "\", or "\\server\share\" (which also covers "\\?\C:\").
size_t root_length(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    size_t end = 2;
    for (int component = 0; component < 2 && end < path.size(); ++component) {
      while (end < path.size() && !is_separator(path[end]))
        ++end;
      if (end < path.size()) ++end;
    }
    return end;
  }
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

// Calls `query(buffer, size)` — a Win32 function that returns the length it
// wrote, or the size it needs when the buffer is too small — until it fits.
template <class Query>
std::optional<std::wstring> grow_until_it_fits(Query query) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = query(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(std::max<size_t>(length, buffer.size() * 2));
  }
}

}  // namespace

Result<std::string> current_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return last_error();
    // A truncated name fills the buffer exactly.
    if (length < buffer.size()) return from_wide(std::wstring_view(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> current_directory() {
  auto directory = grow_until_it_fits(
      [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
  if (!directory) return std::nullopt;
  return from_wide(*directory);
}

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wide_name = to_wide(name);
  bool missing = false;
  auto value = grow_until_it_fits([&](wchar_t* buffer, DWORD size) {
    // An empty value also gives 0; only the error code tells the two apart.
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer, size);
    missing = length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    return length;
  });
  if (missing) return std::nullopt;
  return from_wide(value.value_or(L""));
}

std::optional<std::string> user_config_directory() {
  wchar_t* folder = nullptr;
  HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::optional<std::string> path;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') path = from_wide(folder);
  // The folder's buffer is allocated even when the call fails.
  ::CoTaskMemFree(folder);
  return path;
}

bool path_exists(const std::string& path) {
  // Opening with no access follows links and works on folders (with backup
  // semantics); attributes alone would describe the link itself.
  FileHandle file(::CreateFileW(to_wide(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.valid()) return true;
  // Something is there, only held open by someone who shares nothing.
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

Result<void> create_directories(const std::string& path) {
  if (path.empty()) return {};
  std::wstring wide = to_wide(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return make_error(os_error_text(ERROR_ALREADY_EXISTS));
  }
  if (auto parent = parent_directory(path); parent && *parent != path) {
    if (auto made = create_directories(*parent); !made) return made;
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return last_error();
  return {};
}

std::optional<std::string> parent_directory(const std::string& path) {
  auto separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return std::nullopt;
  size_t root = root_length(path);
  if (separator < root) {
    if (path.size() > root) return path.substr(0, root);
    return std::nullopt;
  }
  return path.substr(0, separator);
}

ProgramFileProblem program_file_problem(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return path_exists(path) ? ProgramFileProblem::kNone : ProgramFileProblem::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ProgramFileProblem::kFolder;
  return ProgramFileProblem::kNone;
}

std::optional<std::string> link_owned_by_another_user(const std::string&) {
  return std::nullopt;
}

std::vector<std::string> settle_user_folders() {
  return {};
}

}  // namespace zelvane::platform
