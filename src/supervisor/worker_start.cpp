// Starting the agent's long-running worker and waiting until it is healthy.

#include <atomic>
#include <chrono>

#include "logging/log.hpp"
#include "supervisor/agent_supervisor.hpp"
#include "supervisor/supervisor_texts.hpp"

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
    log::info("worker " + std::to_string(worker->id()) + " started");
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

bool AgentSupervisor::pause_unless_interrupted(std::chrono::milliseconds pause) {
  std::unique_lock lock(interrupt_mutex_);
  return interrupted_.wait_for(lock, pause,
                               [this] { return disconnect_waiting_ || exiting_.load(); });
}

Result<void> AgentSupervisor::record_started_worker(platform::ChildProcess worker) {
  auto worker_slot = worker_.lock();
  if (worker_slot.poisoned()) return make_error(kLockPoisoned);
  // The exit may have begun while the worker was being created: then it gets
  // the fate the exit policy gave the worker the exit found.
  if (exiting_.load() && !exit_policy_keeps_worker()) {
    log::info("worker " + std::to_string(worker.id()) +
              " started as the application closed; ended");
    (void)terminate_worker(worker);
    return make_error(kApplicationClosing);
  }
  *worker_slot = std::move(worker);
  // A poisoned status lock skips the mark; the worker stays recorded.
  (void)update_status([](ConnectionStatusV2& status) {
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

  auto deadline = std::chrono::steady_clock::now() + settings_.health_wait_limit;
  for (;;) {
    if (start_interrupted()) {
      log::info("start given up: a Disconnect is waiting");
      return snapshot_status();
    }
    auto running = worker_is_running();
    if (!running) return std::move(running).take_error();
    // Its end has been recorded by whoever noticed it, this check included.
    if (!*running) return snapshot_status();

    auto probed = probe_agent_status();
    if (!probed) return probed;
    if (probed->phase == Phase::kConnected) return probed;
    // The link is up but the agent cannot serve (its folder is gone): waiting
    // mends nothing, and the worker serves again once the folder is back.
    if (probed->phase == Phase::kError && probed->actual == Connection::kConnected) return probed;

    // The limit is looked at only after a probe, so a slow agent still gets
    // its answer counted.
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (pause_unless_interrupted(settings_.health_poll_pause)) continue;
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
  return update_status([](ConnectionStatusV2& status) {
    status.phase = Phase::kError;
    status.actual = Connection::kDisconnected;
    status.reason = Reason::kStartFailed;
    status.error = kStartupTimedOut;
  });
}

}  // namespace zelvane
