// Ends a Windows test program whose current test has run far longer than any
// test may, naming that test, so a hang costs minutes and says where it is.
// Linked into every Windows test program.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Well beyond the slowest test on a loaded machine; only a hang gets there.
constexpr auto kTestLimit = 180s;

class HangGuard {
 public:
  HangGuard() : watcher_([this] { watch(); }) { watcher_.detach(); }

  void OnTestStart(const ::testing::TestInfo& test) {
    std::lock_guard lock(mutex_);
    current_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_ = std::chrono::steady_clock::now() + kTestLimit;
    changed_.notify_one();
  }

  void OnTestEnd(const ::testing::TestInfo&) {
    std::lock_guard lock(mutex_);
    current_.clear();
    changed_.notify_one();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (current_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto deadline = deadline_;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !current_.empty() &&
          deadline_ == deadline) {
        std::fprintf(stderr, "\nHUNG: %s ran for more than %lld s; ending the test program\n",
                     current_.c_str(), static_cast<long long>(kTestLimit.count()));
        std::fflush(nullptr);
        ::TerminateProcess(::GetCurrentProcess(), 3);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string current_;  // empty between tests
  std::chrono::steady_clock::time_point deadline_;
  std::thread watcher_;
};

// What the test framework owns, and deletes when the program's statics go at
// exit. The guard itself is never deleted: its watcher thread still waits on
// it then, and a guard destroyed under that wait crashed the program after
// its last test had passed (and a debugger held the crash until the outer
// time limit).
class HangGuardListener : public ::testing::EmptyTestEventListener {
 public:
  explicit HangGuardListener(HangGuard& guard) : guard_(guard) {}
  void OnTestStart(const ::testing::TestInfo& test) override { guard_.OnTestStart(test); }
  void OnTestEnd(const ::testing::TestInfo& test) override { guard_.OnTestEnd(test); }

 private:
  HangGuard& guard_;
};

[[maybe_unused]] const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new HangGuardListener(*new HangGuard));
  return true;
}();

}  // namespace
