/*
 * Decides from the times of failures and of busy reports whether the page is reloaded, left alone
 * or given up.
 */
#include "shell/page_crashes.hpp"

namespace zelvane::shell {

PageCrashResponse PageCrashes::page_failed(Clock::time_point now, bool exiting) {
  if (exiting || given_up_) return PageCrashResponse::kNothing;
  // A process that ended is busy no more; the page comes back fresh.
  busy_since_.reset();
  recent_.push_back(now);
  // Stops at the latest at the entry just added. Failures at 0, 30 and 60 s all count and give up;
  // at 0, 30 and 61 s the first is dropped.
  while (now - recent_.front() > kWindow)
    recent_.pop_front();
  if (recent_.size() < kTolerated) return PageCrashResponse::kReload;
  given_up_ = true;
  return PageCrashResponse::kShowKeepsCrashing;
}

PageCrashResponse PageCrashes::page_unresponsive(Clock::time_point now, bool exiting) {
  if (exiting || given_up_) return PageCrashResponse::kNothing;
  if (!busy_since_) {
    busy_since_ = now;
    busy_reloaded_ = false;
  }
  if (busy_reloaded_ || now - *busy_since_ < kBusyLimit) return PageCrashResponse::kNothing;
  busy_reloaded_ = true;
  return PageCrashResponse::kReload;
}

}  // namespace zelvane::shell
