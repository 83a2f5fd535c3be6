/*
 * Reads, replaces and cleans up small files through the Win32 API, turning UTF-8 paths wide for
 * each call. Both ways of replacing a file take the same path: refuse a read-only target, create a
 * uniquely named temporary beside it, write and flush that, close it, then rename it over the
 * target. The two-step form holds the open temporary between its steps and deletes it if the
 * rename never happens. The cleanup finds leftovers by the name prefix used to create them, so the
 * naming must stay the same on both sides.
 */
#include "files.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "file_handle_win32.hpp"
#include "os_error.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::platform {

namespace {

// 100-nanosecond intervals in a second, the unit of FILETIME.
constexpr unsigned long long kIntervalsPerSecond = 10'000'000ull;

// Call it straight after the failing call, since a later system call may overwrite the thread's
// error code.
Error last_error() {
  return make_error(os_error_text(static_cast<int>(::GetLastError())));
}

// WriteFile takes a 32-bit length, so larger buffers go out in pieces of at most 1 GiB: 2.5 GiB
// takes three writes of 1, 1 and 0.5 GiB. Without the cap, a size of exactly 4 GiB would be cast
// to 0.
bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &done, nullptr)) return false;
    bytes.remove_prefix(done);
  }
  return true;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Keeps the trailing separator, because "C:\" is the drive's root while "C:" means the current
// folder on that drive. A bare name gives ".", to which callers add the separator.
std::string folder_of(const std::string& path) {
  auto separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  return path.substr(0, separator + 1);
}

std::string temporary_prefix(const std::string& path) {
  auto separator = path.find_last_of("\\/");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  return "." + name + ".tmp-";
}

unsigned long long as_number(FILETIME time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A new temporary file beside `path`, open for writing; INVALID_HANDLE_VALUE with the system's
// error otherwise. In the same folder, so the rename stays on one volume, where replacing is a
// single step.
HANDLE create_temporary(const std::string& path, std::wstring& temp_path) {
  // The process id separates processes and the counter separates calls and threads within one,
  // giving names such as ".prefs.tmp-4120-7".
  static std::atomic<unsigned> counter{0};
  std::string folder = folder_of(path);
  if (!is_separator(folder.back())) folder += '\\';
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temp_path = to_wide(folder + temporary_prefix(path) + std::to_string(::GetCurrentProcessId()) +
                        "-" + std::to_string(counter++));
    // Share mode 0 keeps others from opening the file until it is closed. CREATE_NEW fails on a
    // name already taken, perhaps a leftover from an earlier process with the same id, and the
    // loop then tries the next number; other errors end it at once.
    created = ::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return created;
}

}  // namespace

Result<std::optional<std::string>> read_small_file(const std::string& path, size_t max_bytes,
                                                   LinkPolicy links) {
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // Opens the link itself instead of its target, so the reparse-point test below can refuse it.
  if (links == LinkPolicy::kRefuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  FileHandle file(::CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) {
    DWORD code = ::GetLastError();
    // A missing folder counts as a missing file, not as an error.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return std::optional<std::string>{};
    return last_error();
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return make_error(kNotRegularFile);
  }
  std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return make_error(too_large);

  std::string content;
  char chunk[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return last_error();
    if (n == 0) break;
    content.append(chunk, n);
    // Checked again because sharing lets another process extend the file after its size was taken.
    if (content.size() > max_bytes) return make_error(too_large);
  }
  return std::optional<std::string>{std::move(content)};
}

Result<void> replace_file_atomically(const std::string& path, std::string_view bytes, NewFileMode) {
  // A new file takes the folder's permissions: under the user's profile they
  // already keep other users out.
  std::wstring target = to_wide(path);
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  // A rename would replace even a file the user made read-only.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return make_error(os_error_text(ERROR_ACCESS_DENIED));

  std::wstring temp_path;
  HANDLE created = create_temporary(path, temp_path);
  if (created == INVALID_HANDLE_VALUE) return last_error();
  FileHandle temp(created);

  auto fail = [&]() -> Result<void> {
    // Saved first, as closing and deleting may change the error code.
    DWORD code = ::GetLastError();
    temp.close();
    ::DeleteFileW(temp_path.c_str());
    return make_error(os_error_text(static_cast<int>(code)));
  };
  // The handle must be closed before the rename: it shares nothing, so moving the file while it is
  // open would fail.
  if (!write_all(temp.get(), bytes) || !::FlushFileBuffers(temp.get()) || !temp.close())
    return fail();
  // Write-through makes the call return only once the move has reached the disk.
  if (!::MoveFileExW(temp_path.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail();
  }
  return {};
}

struct ReservedReplacement::Held {
  std::string target;
  std::wstring temp;
  FileHandle file;
  size_t reserved = 0;
  bool done = false;

  // After a failed or absent commit the temporary is still there to delete; after a successful one
  // its name is gone. Closing comes first because the open handle would block the deletion.
  ~Held() {
    if (done) return;
    file.close();
    ::DeleteFileW(temp.c_str());
  }
};

ReservedReplacement::ReservedReplacement(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ReservedReplacement::ReservedReplacement(ReservedReplacement&&) noexcept = default;
ReservedReplacement& ReservedReplacement::operator=(ReservedReplacement&&) noexcept = default;
ReservedReplacement::~ReservedReplacement() = default;

Result<ReservedReplacement> ReservedReplacement::reserve(const std::string& path, size_t size) {
  DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return make_error(os_error_text(ERROR_ACCESS_DENIED));
  std::wstring temp_path;
  HANDLE created = create_temporary(path, temp_path);
  if (created == INVALID_HANDLE_VALUE) return last_error();
  auto held = std::unique_ptr<Held>(new Held{path, temp_path, FileHandle(created), size, false});
  // Writes real bytes so that a full disk shows up here. On failure the error is read before held
  // is destroyed and removes the temporary.
  if (!write_all(created, std::string(size, '\n')) || !::FlushFileBuffers(created))
    return last_error();
  return ReservedReplacement(std::move(held));
}

Result<void> ReservedReplacement::commit(std::string_view bytes) {
  // Must not be called on a moved-from object, whose held_ is null.
  Held& held = *held_;
  if (held.done) return make_error(os_error_text(ERROR_INVALID_FUNCTION));
  if (bytes.size() > held.reserved) {
    return make_error("larger than the " + std::to_string(held.reserved) + " bytes reserved");
  }
  HANDLE file = held.file.get();
  LARGE_INTEGER start{};
  // The order matters: the write ends at the new length, where SetEndOfFile cuts off the leftover
  // filler. With 4096 bytes reserved and 120 committed, the last 3976 newlines go.
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !write_all(file, bytes) ||
      !::SetEndOfFile(file) || !::FlushFileBuffers(file) || !held.file.close() ||
      !::MoveFileExW(held.temp.c_str(), to_wide(held.target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  held.done = true;
  return {};
}

void remove_stale_temporaries(const std::string& path, std::chrono::seconds min_age) {
  // Puts the age in FILETIME units: 60 seconds become 600,000,000 intervals.
  const unsigned long long stale_after =
      static_cast<unsigned long long>(min_age.count()) * kIntervalsPerSecond;
  std::string folder = folder_of(path);
  if (!is_separator(folder.back())) folder += '\\';
  std::wstring pattern = to_wide(folder + temporary_prefix(path) + "*");
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now_time;
  ::GetSystemTimeAsFileTime(&now_time);
  unsigned long long now = as_number(now_time);
  do {
    // In a do-while, continue jumps to the condition, so the search still moves on to the next
    // entry.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    if (now - as_number(found.ftLastWriteTime) < stale_after) continue;
    ::DeleteFileW(to_wide(folder + from_wide(found.cFileName)).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace zelvane::platform
