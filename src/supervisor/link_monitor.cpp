// Showing the worker's link as it changes: from the status file the worker
// keeps, watched, where the agent declares one; by asking the agent every
// link check period where it does not.

#include <algorithm>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "platform/file_watch.hpp"
#include "supervisor/agent_supervisor.hpp"
#include "supervisor/status_fold.hpp"

namespace zelvane {

namespace {

using Clock = std::chrono::steady_clock;

// The status file of the agent, watched. Made when first needed and kept for
// the run; made again when its folder went away and came back.
class StatusFileWatch {
 public:
  // Whether a watch is in place for the agent's status file (none: the
  // agent keeps none, or its folder cannot be watched now).
  bool ensure(AgentClient& agent) {
    if (watch_) return true;
    auto capabilities = agent.capabilities();
    if (!capabilities || !capabilities->status_file) return false;
    auto made = platform::FileWatch::create(*capabilities->status_file);
    if (!made) {
      // Its folder may not exist yet; the link is then asked for on a clock.
      if (made.error() != last_failure_) {
        last_failure_ = made.error();
        log::info("the agent's status file cannot be watched; its link is checked every period: " +
                  made.error());
      }
      return false;
    }
    last_failure_.clear();
    watch_ = std::move(made.value());
    return true;
  }

  platform::FileWatch* get() { return watch_ ? &*watch_ : nullptr; }

  // After the watch was ready: whether the file may have changed. A watch
  // that ended is dropped (and the file may have changed with it).
  bool take_changes() {
    auto changes = watch_->take_changes();
    if (changes) return *changes;
    log::info("the watch on the agent's status file ended: " + changes.error());
    watch_.reset();
    return true;
  }

 private:
  std::optional<platform::FileWatch> watch_;
  std::string last_failure_;
};

}  // namespace

void AgentSupervisor::start_link_monitor() {
  if (link_monitor_.joinable()) {
    link_monitor_.request_stop();
    wake_monitors();
    link_monitor_.join();
  }
  link_monitor_ = std::jthread([this](std::stop_token stop) { watch_link(stop); });
}

bool AgentSupervisor::link_is_pushed() {
  const uint64_t pushed = pushed_generation_.load();
  return pushed != 0 && pushed == worker_generation_.load();
}

void AgentSupervisor::watch_link(std::stop_token stop) {
  StatusFileWatch status_file;
  uint64_t read_for = 0;  // the worker generation whose status file was read since it entered
  auto next_check = Clock::now() + settings_.link_check_period;
  while (!monitors_ending(stop)) {
    // Only with a worker: the agent has been found by then.
    const bool has_worker = worker_id().has_value();
    const bool watched = has_worker && status_file.ensure(agent_);
    // A new worker, or a new watch: what the file holds now is read at once,
    // since it may have been written before the watch could see it.
    if (const uint64_t generation = worker_generation_.load(); watched && generation != read_for) {
      read_for = generation;
      (void)check_link_file();
    }

    // Asked on a clock only while no status file speaks for the worker.
    const bool asks = has_worker && desired_connected() && !link_is_pushed();
    if (!asks) next_check = Clock::now() + settings_.link_check_period;
    std::vector<platform::WaitHandle> awaited;
    if (link_monitor_wake_) awaited.push_back(link_monitor_wake_->handle());
    if (auto* watch = status_file.get()) awaited.push_back(watch->handle());
    std::optional<std::chrono::milliseconds> limit;
    // Without a wake, this monitor looks again every period.
    if (asks || !link_monitor_wake_) {
      limit = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(next_check - Clock::now(), Clock::duration::zero()));
    }
    Result<std::optional<size_t>> woken = std::optional<size_t>();
    if (awaited.empty()) {
      std::this_thread::sleep_for(*limit);
    } else {
      woken = platform::wait_for_any(awaited, limit);
    }
    if (!woken) {
      log::warning("the link monitor cannot wait: " + woken.error());
      return;
    }
    if (monitors_ending(stop)) return;
    if (link_monitor_wake_) link_monitor_wake_->lower();

    if (auto* watch = status_file.get();
        *woken && watch && awaited[**woken].native == watch->handle().native) {
      if (status_file.take_changes()) (void)check_link_file();
      if (!status_file.get()) {
        // The watch ended with its folder: the clock until a new one reads
        // the file again.
        pushed_generation_.store(0);
        read_for = 0;
      }
    }
    if (asks && Clock::now() >= next_check) {
      check_link_health();
      next_check = Clock::now() + settings_.link_check_period;
    }
  }
}

bool AgentSupervisor::check_link_file() {
  if (exiting_.load()) return false;
  const uint64_t generation = worker_generation_.load();
  const auto recorded = worker_id();
  if (!recorded) return false;
  auto answer = agent_.read_status_file();
  if (!answer) {
    // Asked on a clock instead: that way an agent that cannot be understood
    // is shown as such.
    log::warning("the worker's status is asked for instead: " + answer.error());
    pushed_generation_.store(0);
    return false;
  }
  // None yet, or one that an earlier worker left: the recorded one has not
  // spoken (an older agent's worker never does, so it is asked on a clock).
  if (!*answer || (*answer)->worker_pid != *recorded) return false;
  if (pushed_generation_.exchange(generation) != generation) {
    log::info("worker " + std::to_string(*recorded) + " tells of its link through its status file");
    tell_news();
  }
  if (!desired_connected()) return true;
  auto worker_alive = worker_is_running();
  if (!worker_alive) return true;
  (void)update_status(
      [&](ConnectionStatusV2& status) { fold_agent_status(status, **answer, *worker_alive); },
      Publish::kWhenChanged);
  return true;
}

void AgentSupervisor::check_link_health() {
  if (exiting_.load() || !desired_connected() || !worker_id()) return;
  auto probed = probe(Publish::kWhenChanged);
  if (probed) return;
  // An agent that can no longer be run or understood must not leave the
  // window saying all is well; the next answer that can be read mends it.
  (void)update_status(
      [&](ConnectionStatusV2& status) {
        status.phase = Phase::kError;
        status.actual = Connection::kDisconnected;
        status.error = probed.error();
      },
      Publish::kWhenChanged);
}

}  // namespace zelvane
