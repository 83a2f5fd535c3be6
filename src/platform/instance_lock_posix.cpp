/*
 * Holds the instance lock as an flock on an open file; closing the descriptor gives it up, so
 * handle_ stays open for as long as the object owns the lock.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os_error.hpp"

namespace zelvane::platform {

Result<InstanceLock> InstanceLock::acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(os_error_text(errno));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return make_error(kHeldElsewhere);
    return make_error(os_error_text(code));
  }
  return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

InstanceLock::~InstanceLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace zelvane::platform
