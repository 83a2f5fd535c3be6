#pragma once

// What the window does when the page's web process fails: it loads the page
// again, unless the page keeps failing (kTolerated failures within kWindow),
// which would only fail again; then it says so in the window, once, and
// leaves the page alone.

#include <chrono>
#include <cstddef>
#include <deque>

namespace zelvane::shell {

enum class PageCrashResponse {
  kNothing,            // the exit has begun, or the page was given up before
  kReload,             // load the page again
  kShowKeepsCrashing,  // show kPageKeepsCrashing in place of the page
};

class PageCrashes {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kTolerated = 3;
  static constexpr auto kWindow = std::chrono::seconds(60);

  // The page's web process failed at `now` (`exiting`: the exit has begun).
  PageCrashResponse page_failed(Clock::time_point now, bool exiting);

 private:
  std::deque<Clock::time_point> recent_;  // the recent failures only
  bool given_up_ = false;
};

}  // namespace zelvane::shell
