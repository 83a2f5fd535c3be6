// Noticing a worker that ended by itself, and a link that went down.

#include "logging/log.hpp"
#include "supervisor/agent_supervisor.hpp"
#include "supervisor/supervisor_texts.hpp"

namespace zelvane {

using namespace supervisor_texts;

void AgentSupervisor::start_exit_monitor() {
  exit_monitor_ = std::jthread([this](std::stop_token stop) { watch_worker_exit(stop); });
}

void AgentSupervisor::start_link_monitor() {
  link_monitor_ = std::jthread([this](std::stop_token stop) { watch_link(stop); });
}

bool AgentSupervisor::pause_monitor(std::chrono::milliseconds period) {
  std::unique_lock lock(monitor_pause_mutex_);
  return monitor_pause_.wait_for(lock, period, [this] { return monitors_ending_; });
}

// A stop request (a monitor replaced by a new one) is seen at the end of a
// pause, not during it: waking a pause on it is what can hang (see
// monitor_pause_).
void AgentSupervisor::watch_link(std::stop_token stop) {
  for (;;) {
    if (pause_monitor(settings_.link_check_period) || exiting_.load() || stop.stop_requested())
      return;
    check_link_health();
  }
}

void AgentSupervisor::watch_worker_exit(std::stop_token stop) {
  while (!exiting_.load() && !stop.stop_requested()) {
    check_worker_exit();
    if (pause_monitor(settings_.monitor_period)) return;
  }
}

void AgentSupervisor::check_worker_exit() {
  if (exiting_.load()) return;

  platform::ExitStatus exit_status;
  {
    auto worker = worker_.lock();
    if (worker.poisoned() || !worker->has_value()) return;
    auto ended = (*worker)->poll_exit();
    if (!ended) {
      // An uninspectable worker is let go; the page is not told.
      log::warning("worker " + std::to_string((*worker)->id()) +
                   " cannot be inspected and is no longer watched: " + ended.error());
      worker->reset();
      return;
    }
    if (!ended->has_value()) return;
    exit_status = **ended;
    forget_ended_worker(**worker, exit_status);
    worker->reset();
  }

  (void)update_status([&](ConnectionStatusV2& status) {
    if (status.desired != Connection::kConnected) {
      status.phase = Phase::kDisconnected;
      status.reason = Reason::kUserDisconnect;
      status.error.reset();
    } else {
      status.phase = Phase::kError;
      status.reason = Reason::kProcessExited;
      status.error = kExitedUnexpectedly + platform::describe_exit_status(exit_status);
    }
    status.actual = Connection::kDisconnected;
  });
}

}  // namespace zelvane
