// Noticing a worker that ended by itself and a link that went down, and
// collecting the orphans its descendants leave to us.

#include "logging/log.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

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
    // The window's libraries own SIGCHLD, so orphans handed to us are looked
    // for here: a zombie lasts at most one monitor period.
    platform::collect_adopted_orphans();
    if (pause_monitor(settings_.monitor_period)) return;
  }
}

void AgentSupervisor::check_worker_exit() {
  if (exiting_.load()) return;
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
  if (ended->has_value()) record_worker_end(*worker, **ended);
}

}  // namespace zelvane
