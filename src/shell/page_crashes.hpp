#pragma once

// What the window does when the page's web process fails: it loads the page
// again, unless the page keeps failing (kTolerated failures within kWindow),
// which would only fail again; then it says so in the window, once, and
// leaves the page alone.
//
// A page that is only busy (its process alive but not answering) is no
// failure: the engine reports it again every few seconds for as long as it
// lasts, and a reload would throw away what the user typed. It is waited
// out; only once one such episode has lasted kBusyLimit is the page loaded
// again, once per episode, and it never counts toward giving the page up.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace zelvane::shell {

enum class PageCrashResponse {
  kNothing,            // the exit has begun, the page was given up, or it is only busy
  kReload,             // load the page again
  kShowKeepsCrashing,  // show kPageKeepsCrashing in place of the page
};

class PageCrashes {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kTolerated = 3;
  static constexpr auto kWindow = std::chrono::seconds(60);
  // A page still not answering after this long is taken as hung rather than
  // busy: a minute is beyond any work the page does.
  static constexpr auto kBusyLimit = std::chrono::seconds(60);

  // The page's web process failed at `now` (`exiting`: the exit has begun).
  PageCrashResponse page_failed(Clock::time_point now, bool exiting);

  // The page's web process was reported not answering at `now`: kReload
  // once its episode has lasted kBusyLimit (once per episode), else kNothing.
  PageCrashResponse page_unresponsive(Clock::time_point now, bool exiting);

  // The page answered (it loaded, or it sent a message): a busy episode ends.
  void page_responded() { busy_since_.reset(); }

 private:
  std::deque<Clock::time_point> recent_;         // the recent failures only
  std::optional<Clock::time_point> busy_since_;  // the current busy episode's start
  bool busy_reloaded_ = false;                   // in the current busy episode
  bool given_up_ = false;
};

}  // namespace zelvane::shell
