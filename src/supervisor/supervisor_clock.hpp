#pragma once

// The time the supervisor's waits are measured in. The application uses the
// steady clock; a test can let a long wait pass at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zelvane {

class SupervisorClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~SupervisorClock() = default;
  virtual time_point now() = 0;
  // Waits on `signal`, with `lock` held around it as by wait_until, until
  // `done` holds or `deadline` has come.
  virtual void pause_until(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                           time_point deadline, const std::function<bool()>& done) = 0;
};

class SteadySupervisorClock : public SupervisorClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void pause_until(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                   time_point deadline, const std::function<bool()>& done) override {
    signal.wait_until(lock, deadline, done);
  }
};

// The one the application uses: it holds nothing, so all may share it.
inline SupervisorClock& steady_supervisor_clock() {
  static SteadySupervisorClock clock;
  return clock;
}

}  // namespace zelvane
