#include "supervisor/worker_start.hpp"

#include <chrono>
#include <thread>

#include "agent/agent_binary.hpp"
#include "agent/status_probe.hpp"
#include "prefs/prefs.hpp"
#include "supervisor/worker_stop.hpp"

namespace zelvane {

namespace {

constexpr const char* kNoPairing = "No valid pairing found. Pair this device first.";
constexpr const char* kExitedDuringStartup = "Agent worker exited during startup.";
constexpr const char* kStartupTimedOut = "Agent startup timed out waiting for connection health.";
constexpr const char* kSpawnFailed = "failed to spawn agent worker: ";
constexpr const char* kApplicationClosing =
    "Zelvane is closing, so the connection was not started.";
constexpr const char* kWorkerSubcommand = "run";

// Applies `change` to the status under its lock, publishes the result and
// returns it.
template <class Change>
Result<ConnectionStatusV2> record_status(AgentSupervisor& supervisor, AppHandle& app,
                                         Change change) {
  ConnectionStatusV2 snapshot;
  {
    auto status = supervisor.current_status.lock();
    if (status.poisoned()) return make_error(kLockPoisoned);
    change(*status);
    snapshot = *status;
  }
  publish_status(app, snapshot);
  return snapshot;
}

}  // namespace

Result<ConnectionStatusV2> start_worker(AgentSupervisor& supervisor, AppHandle& app) {
  set_desired_state(supervisor, state::kConnected);

  auto probed = probe_agent_status(supervisor, app);
  if (!probed) return probed;
  if (!probed->configured) {
    return record_status(supervisor, app, [](ConnectionStatusV2& status) {
      status.phase = phase::kUnpaired;
      status.desired = state::kDisconnected;
      status.actual = state::kDisconnected;
      status.reason = reason::kPairFailed;
      status.error = kNoPairing;
    });
  }

  bool already_running = false;
  {
    auto worker_slot = supervisor.worker_process.lock();
    if (worker_slot.poisoned()) return make_error(kLockPoisoned);
    auto running = recorded_worker_is_running(*worker_slot);
    if (!running) return std::move(running).take_error();
    already_running = *running;
  }

  if (!already_running) {
    auto agent = resolve_agent_binary(supervisor);
    if (!agent) return std::move(agent).take_error();
    if (supervisor.exiting.load()) return make_error(kApplicationClosing);
    auto worker = platform::spawn_worker(*agent, {kWorkerSubcommand});
    if (!worker) return make_error(kSpawnFailed + worker.error());
    auto recorded = record_started_worker(supervisor, app, std::move(worker.value()));
    if (!recorded) return std::move(recorded).take_error();
  }
  return wait_for_worker_health(supervisor, app);
}

Result<void> record_started_worker(AgentSupervisor& supervisor, AppHandle& app,
                                   platform::ChildProcess worker) {
  auto worker_slot = supervisor.worker_process.lock();
  if (worker_slot.poisoned()) return make_error(kLockPoisoned);
  if (supervisor.exiting.load() && !exit_policy_keeps_worker(supervisor)) {
    (void)terminate_worker(worker, supervisor.settings);
    return make_error(kApplicationClosing);
  }
  *worker_slot = std::move(worker);

  std::optional<ConnectionStatusV2> starting;
  {
    auto status = supervisor.current_status.lock();
    if (!status.poisoned()) {
      status->phase = phase::kStarting;
      status->actual = state::kDisconnected;
      status->reason.reset();
      status->error.reset();
      starting = *status;
    }
  }
  if (starting) publish_status(app, *starting);
  return {};
}

Result<ConnectionStatusV2> wait_for_worker_health(AgentSupervisor& supervisor, AppHandle& app) {
  auto deadline = std::chrono::steady_clock::now() + supervisor.settings.health_wait_limit;
  for (;;) {
    auto running = worker_is_running(supervisor);
    if (!running) return std::move(running).take_error();
    if (!*running) {
      return record_status(supervisor, app, [](ConnectionStatusV2& status) {
        status.phase = phase::kError;
        status.actual = state::kDisconnected;
        status.reason = reason::kProcessExited;
        status.error = kExitedDuringStartup;
      });
    }

    auto probed = probe_agent_status(supervisor, app);
    if (!probed) return probed;
    if (probed->phase == phase::kConnected) return probed;

    // The limit is looked at only after a probe, so a slow agent still gets
    // its answer counted.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(supervisor.settings.health_poll_pause);
  }

  (void)stop_worker(supervisor, app, reason::kStartFailed);
  return record_status(supervisor, app, [](ConnectionStatusV2& status) {
    status.phase = phase::kError;
    status.actual = state::kDisconnected;
    status.reason = reason::kStartFailed;
    status.error = kStartupTimedOut;
  });
}

}  // namespace zelvane
