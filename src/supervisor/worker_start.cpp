// Starting the agent's long-running worker and waiting until it is healthy.

#include <algorithm>
#include <atomic>
#include <chrono>

#include "logging/log.hpp"
#include "supervisor/agent_supervisor.hpp"
#include "supervisor/supervisor_texts.hpp"
#include "text.hpp"

namespace zelvane {

using namespace supervisor_texts;

Result<ConnectionStatusV2> AgentSupervisor::start_worker() {
  set_desired_state(Connection::kConnected);

  auto probed = probe_agent_status();
  if (!probed) return probed;
  if (!probed->configured) {
    // The saved wish stays "connected"; only the record says otherwise.
    return update_status([](ConnectionStatusV2& status) {
      status.phase = Phase::kUnpaired;
      status.desired = Connection::kDisconnected;
      status.actual = Connection::kDisconnected;
      status.reason = Reason::kPairFailed;
      status.error = kNoPairing;
    });
  }

  auto already_running = worker_is_running();
  if (!already_running) return std::move(already_running).take_error();
  if (!*already_running) {
    if (exiting_.load()) return make_error(kApplicationClosing);
    // A worker started now would only be stopped by the Disconnect behind us.
    if (start_interrupted()) return snapshot_status();
    auto worker = agent_.spawn_worker();
    if (!worker) {
      log::warning("worker not started: " + worker.error());
      return std::move(worker).take_error();
    }
    log::info("worker " + std::to_string(worker.value()->id()) + " started");
    auto recorded = record_started_worker(std::move(worker.value()));
    if (!recorded) return std::move(recorded).take_error();
  }
  return wait_for_worker_health(*already_running);
}

void AgentSupervisor::interrupt_start() {
  {
    std::lock_guard lock(interrupt_mutex_);
    disconnect_waiting_ = true;
  }
  interrupted_.notify_all();
}

bool AgentSupervisor::start_interrupted() {
  std::lock_guard lock(interrupt_mutex_);
  return disconnect_waiting_ || exiting_.load();
}

bool AgentSupervisor::pause_unless_interrupted(SupervisorClock::time_point deadline,
                                               uint64_t news) {
  std::unique_lock lock(interrupt_mutex_);
  clock_.pause_until(interrupted_, lock, deadline,
                     [&] { return disconnect_waiting_ || exiting_.load() || news_ != news; });
  return disconnect_waiting_ || exiting_.load();
}

Result<void> AgentSupervisor::record_started_worker(std::unique_ptr<WorkerProcess> worker) {
  auto worker_slot = worker_.lock();
  // The exit may have begun while the worker was being created: then it gets
  // the fate the exit policy gave the worker the exit found.
  if (exiting_.load() && !exit_policy_keeps_worker()) {
    log::info("worker " + std::to_string(worker->id()) +
              " started as the application closed; ended");
    (void)terminate_worker(*worker);
    return make_error(kApplicationClosing);
  }
  enter_worker(*worker_slot, std::move(worker));
  (void)update_state([](StatusState& state) {
    // Words about an earlier worker's link are not this one's.
    state.agent_error.reset();
    state.worker_trouble.reset();
    auto& status = state.record;
    status.phase = Phase::kStarting;
    status.actual = Connection::kDisconnected;
    status.reason.reset();
    status.error.reset();
  });
  return {};
}

Result<ConnectionStatusV2> AgentSupervisor::wait_for_worker_health(bool reusing) {
  health_wait_running_.store(true);
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{health_wait_running_};

  const auto deadline = clock_.now() + settings_.health_wait_limit;
  for (;;) {
    if (start_interrupted()) {
      log::info("start given up: a Disconnect is waiting");
      return snapshot_status();
    }
    // Taken before looking, so news that comes after the look ends the pause.
    uint64_t seen = news();
    auto running = worker_is_running();
    if (!running) return std::move(running).take_error();
    // Its end has been recorded by whoever noticed it, this check included.
    if (!*running) return snapshot_status();

    // A worker whose status file is watched tells of its link itself: the
    // watch loop folds each change in, and this wait only waits for that
    // news. Any other agent is asked.
    const bool pushed = link_is_pushed();
    auto looked = pushed ? snapshot_status() : probe_agent_status();
    if (!looked) return looked;
    // A probe's own change is no news to wait for.
    if (!pushed) seen = news();
    if (looked->phase == Phase::kConnected) return looked;
    // The link is up but the agent cannot serve (its folder is gone): waiting
    // mends nothing, and the worker serves again once the folder is back.
    if (looked->phase == Phase::kError && looked->actual == Connection::kConnected) return looked;

    // The limit is looked at only after a look, so a slow agent still gets
    // its answer counted.
    const auto now = clock_.now();
    if (now >= deadline) break;
    const auto next_look =
        pushed ? deadline : std::min(deadline, now + settings_.health_poll_pause);
    if (pause_unless_interrupted(next_look, seen)) continue;
  }

  if (reusing) {
    // It ran before this start and is what brings the link back; stopping it
    // would only make sure nothing reconnects.
    log::warning("the running worker's link did not come up in time; it is left running");
    return update_status([](ConnectionStatusV2& status) {
      status.phase = Phase::kError;
      status.actual = Connection::kDisconnected;
      if (!status.error) status.error = kLinkDown;
    });
  }
  log::warning("worker did not report a connection in time; stopping it");
  (void)stop_worker(Reason::kStartFailed);
  return update_state([](StatusState& state) {
    auto& status = state.record;
    status.phase = Phase::kError;
    status.actual = Connection::kDisconnected;
    status.reason = Reason::kStartFailed;
    // Why it could not link, in the agent's words, where it said.
    status.error = kStartupTimedOut;
    if (state.agent_error && !trim_unicode_white_space(*state.agent_error).empty())
      *status.error += " " + *state.agent_error;
  });
}

}  // namespace zelvane
