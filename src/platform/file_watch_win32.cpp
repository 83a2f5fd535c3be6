#include "platform/file_watch.hpp"

#include <windows.h>

#include <filesystem>
#include <utility>

#include "os_error.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::platform {

namespace {

// A file created, renamed, removed, written or resized in the folder. The
// notification does not say which file, so every change counts.
constexpr DWORD kFolderChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

HANDLE as_handle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

void close_notification(std::intptr_t& native) {
  if (native != -1) ::FindCloseChangeNotification(as_handle(native));
  native = -1;
}

}  // namespace

Result<FileWatch> FileWatch::create(const std::string& path) {
  const std::filesystem::path file(to_wide(path));
  HANDLE notification =
      ::FindFirstChangeNotificationW(file.parent_path().c_str(), FALSE, kFolderChanges);
  if (notification == INVALID_HANDLE_VALUE)
    return make_error(os_error_text(static_cast<int>(::GetLastError())));
  return FileWatch(reinterpret_cast<std::intptr_t>(notification),
                   from_wide(file.filename().wstring()));
}

FileWatch::FileWatch(FileWatch&& other) noexcept
    : native_(std::exchange(other.native_, -1)), name_(std::move(other.name_)) {}

FileWatch& FileWatch::operator=(FileWatch&& other) noexcept {
  if (this != &other) {
    close_notification(native_);
    native_ = std::exchange(other.native_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

FileWatch::~FileWatch() {
  close_notification(native_);
}

Result<bool> FileWatch::take_changes() {
  if (native_ == -1) return make_error(kWatchEnded);
  // Rearms the notification; one whose folder is gone cannot be.
  if (!::FindNextChangeNotification(as_handle(native_))) return make_error(kWatchEnded);
  return true;
}

}  // namespace zelvane::platform
