/*
 * Watches the file's parent folder through one inotify descriptor, which native_ owns. create
 * opens it, the caller waits on handle(), and take_changes then drains the queue and looks for
 * events carrying name_.
 */
#include "platform/file_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>

#include "os_error.hpp"

namespace zelvane::platform {

namespace {

// Everything by which a file in the folder can come, change or go: written
// and closed, renamed in or out, created, removed; and the folder itself
// going away, which ends the watch.
constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

Result<FileWatch> FileWatch::create(const std::string& path) {
  const std::filesystem::path file(path);
  // Non-blocking because take_changes reads until EAGAIN; a blocking descriptor would hang there
  // once the queue is empty.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return make_error(os_error_text(errno));
  if (::inotify_add_watch(fd, file.parent_path().c_str(), kFolderEvents) < 0) {
    // Saved first, as close may overwrite errno.
    int failure = errno;
    ::close(fd);
    return make_error(os_error_text(failure));
  }
  return FileWatch(fd, file.filename().string());
}

FileWatch::FileWatch(FileWatch&& other) noexcept
    : native_(std::exchange(other.native_, -1)), name_(std::move(other.name_)) {}

FileWatch& FileWatch::operator=(FileWatch&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    // The source is left at -1, so its destructor closes nothing and the descriptor keeps one
    // owner.
    native_ = std::exchange(other.native_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

FileWatch::~FileWatch() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

Result<bool> FileWatch::take_changes() {
  if (native_ < 0) return make_error(kWatchEnded);
  bool changed = false;
  bool ended = false;
  // Room for 16 events with the longest name, 16 * (16 + 255 + 1) = 4352 bytes, aligned because
  // events are read in place.
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    ssize_t n = ::read(static_cast<int>(native_), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return make_error(os_error_text(errno));
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events were lost: anything may have changed.
      if (event->mask & IN_Q_OVERFLOW) changed = true;
      // An inotify watch follows the folder, not its path, so a moved folder ends the watch like a
      // deleted one.
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) ended = true;
      if (event->len > 0 && name_ == event->name) changed = true;
    }
  }
  // Checked after the drain, so an ended watch wins over a change seen in the same call.
  if (ended) return make_error(kWatchEnded);
  return changed;
}

}  // namespace zelvane::platform
