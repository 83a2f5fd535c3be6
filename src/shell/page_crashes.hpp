#pragma once

// How often the page's web process may fail before the window stops loading
// the page again: a page that crashes this often this fast would only crash
// again.

#include <chrono>
#include <deque>

namespace zelvane::shell {

class PageCrashes {
 public:
  using Clock = std::chrono::steady_clock;

  // Records a crash at `now`. Whether the page may be loaded once more.
  bool record(Clock::time_point now) {
    recent_.push_back(now);
    while (now - recent_.front() > kWindow)
      recent_.pop_front();
    return recent_.size() < kTolerated;
  }

 private:
  static constexpr size_t kTolerated = 3;
  static constexpr auto kWindow = std::chrono::seconds(60);

  std::deque<Clock::time_point> recent_;  // the recent crashes only
};

}  // namespace zelvane::shell
