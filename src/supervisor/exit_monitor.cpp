// Noticing a worker that ended by itself, the moment it ends, and collecting
// the orphans its descendants leave to us.

#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

void AgentSupervisor::start_exit_monitor() {
  if (exit_monitor_.joinable()) {
    // The one running now ends first; it is woken to see it must.
    exit_monitor_.request_stop();
    wake_monitors();
    exit_monitor_.join();
  }
  exit_monitor_ = std::jthread([this](std::stop_token stop) { watch_worker_exit(stop); });
}

bool AgentSupervisor::monitors_ending(const std::stop_token& stop) {
  return exiting_.load() || stop.stop_requested();
}

void AgentSupervisor::watch_worker_exit(std::stop_token stop) {
  // The end of the worker this monitor watches, and that worker's generation.
  std::optional<platform::EndWatch> end;
  uint64_t watched = 0;
  while (!monitors_ending(stop)) {
    {
      auto worker = worker_.lock();
      const uint64_t generation = worker_generation_.load();
      if (generation != watched) {
        watched = generation;
        end.reset();
        if (*worker) {
          auto watch = (*worker)->watch_end();
          if (watch) {
            end = std::move(watch.value());
          } else {
            log::warning("the end of worker " + std::to_string((*worker)->id()) +
                         " cannot be waited for; it is looked for every period: " + watch.error());
          }
        }
      }
    }

    std::vector<platform::WaitHandle> awaited;
    if (exit_monitor_wake_) awaited.push_back(exit_monitor_wake_->handle());
    if (end) awaited.push_back(end->handle());
    Result<std::optional<size_t>> woken = std::optional<size_t>();
    if (awaited.empty()) {
      // Nothing can wake this monitor: it looks every period.
      std::this_thread::sleep_for(settings_.orphan_collection_period);
    } else {
      woken = platform::wait_for_any(awaited, settings_.orphan_collection_period);
    }
    if (!woken) {
      log::warning("the exit monitor cannot wait: " + woken.error());
      return;
    }
    if (monitors_ending(stop)) return;
    if (exit_monitor_wake_) exit_monitor_wake_->lower();
    // Ended, or (without a watch) perhaps ended: the record tells.
    check_worker_exit();
    // That worker is done with; the next one brings a watch of its own.
    if (*woken && end && awaited[**woken].native == end->handle().native) end.reset();
    // The window's libraries own SIGCHLD, so orphans handed to us are looked
    // for here: on every pass, and at least every collection period.
    platform::collect_adopted_orphans();
  }
}

void AgentSupervisor::check_worker_exit() {
  if (exiting_.load()) return;
  auto worker = worker_.lock();
  if (!*worker) return;
  auto ended = (*worker)->poll_exit();
  if (!ended) {
    // An uninspectable worker is let go; the page is not told.
    log::warning("worker " + std::to_string((*worker)->id()) +
                 " cannot be inspected and is no longer watched: " + ended.error());
    worker->reset();
    return;
  }
  if (ended->has_value()) end_descendants_and_record_exit(*worker, **ended);
}

}  // namespace zelvane
