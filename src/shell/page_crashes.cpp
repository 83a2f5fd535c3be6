#include "shell/page_crashes.hpp"

namespace zelvane::shell {

PageCrashResponse PageCrashes::page_failed(Clock::time_point now, bool exiting) {
  if (exiting || given_up_) return PageCrashResponse::kNothing;
  recent_.push_back(now);
  while (now - recent_.front() > kWindow)
    recent_.pop_front();
  if (recent_.size() < kTolerated) return PageCrashResponse::kReload;
  given_up_ = true;
  return PageCrashResponse::kShowKeepsCrashing;
}

}  // namespace zelvane::shell
