/*
 * Waits on descriptors with poll(2), and builds WakeSignal on an eventfd, whose counter polls
 * readable while it is above zero. The limit is turned into a fixed deadline once, so a wait that
 * is interrupted or cut into pieces resumes with only the time that is left.
 */
#include "platform/wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os_error.hpp"
#include "platform/wait_native.hpp"

namespace zelvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What is left of `deadline` for poll(2), rounded up so a wait never ends
// before it.
int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // The cap keeps the value within int; wait_for_any polls again until the deadline. A 30-day
  // limit takes three polls, of about 12.4, 12.4 and 5.1 days.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

void native::close_waitable(std::intptr_t& held) {
  if (held >= 0) ::close(static_cast<int>(held));
  held = -1;
}

Result<std::optional<size_t>> wait_for_any(std::span<const WaitHandle> handles,
                                           std::optional<std::chrono::milliseconds> limit) {
  std::vector<pollfd> watched;
  watched.reserve(handles.size());
  for (const auto& handle : handles)
    watched.push_back({static_cast<int>(handle.native), POLLIN, 0});
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  for (;;) {
    int ready = ::poll(watched.data(), watched.size(), poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    for (size_t i = 0; i < watched.size(); ++i) {
      // Errors and hang-ups count as ready too, since poll reports them unasked. A handle of -1 is
      // skipped by poll and never becomes ready.
      if (watched[i].revents != 0) return std::optional<size_t>(i);
    }
    if (ready == 0 && deadline && Clock::now() >= *deadline) return std::optional<size_t>();
  }
}

Result<WakeSignal> WakeSignal::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return make_error(os_error_text(errno));
  return WakeSignal(fd);
}

void WakeSignal::raise() {
  if (native_ < 0) return;
  uint64_t one = 1;
  // Only a counter at its maximum refuses, and that one is raised already.
  (void)!::write(static_cast<int>(native_), &one, sizeof one);
}

// One read takes the whole count back to zero, so three raises need one lower. With nothing
// raised, the non-blocking descriptor makes the read fail instead of hanging.
void WakeSignal::lower() {
  if (native_ < 0) return;
  uint64_t count = 0;
  (void)!::read(static_cast<int>(native_), &count, sizeof count);
}

}  // namespace zelvane::platform
