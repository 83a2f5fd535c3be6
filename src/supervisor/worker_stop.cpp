#include "supervisor/worker_stop.hpp"

#include <chrono>
#include <thread>

#include "prefs/prefs.hpp"

namespace zelvane {

namespace {
constexpr const char* kWaitFailed = "failed to wait for child process: ";
constexpr const char* kKillFailed = "failed to kill agent worker: ";
}  // namespace

void kill_process_tree(platform::ChildProcess& worker, platform::TreeSignal form) {
  worker.signal_tree(form);
}

Result<void> terminate_worker(platform::ChildProcess& worker, const SupervisorSettings& settings) {
  kill_process_tree(worker, platform::TreeSignal::kGentle);
  auto deadline = std::chrono::steady_clock::now() + settings.stop_grace;
  for (;;) {
    auto ended = worker.poll_exit();
    if (!ended) return make_error(kWaitFailed + ended.error());
    if (ended->has_value()) return {};
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(settings.stop_check_pause);
  }
  kill_process_tree(worker, platform::TreeSignal::kForced);
  auto killed = worker.kill();
  if (!killed) return make_error(kKillFailed + killed.error());
  (void)worker.wait();
  return {};
}

Result<void> stop_worker(AgentSupervisor& supervisor, AppHandle& app, std::string_view reason) {
  auto worker_slot = supervisor.worker_process.lock();
  if (worker_slot.poisoned()) return make_error(kLockPoisoned);
  std::optional<platform::ChildProcess> worker = std::move(*worker_slot);
  worker_slot->reset();

  if (worker) {
    auto ended = terminate_worker(*worker, supervisor.settings);
    if (!ended) return ended;  // the record is dropped; the process is no longer ours
  }

  std::optional<ConnectionStatusV2> snapshot;
  {
    auto status = supervisor.current_status.lock();
    if (!status.poisoned()) {
      status->phase = phase::kDisconnected;
      status->actual = state::kDisconnected;
      status->reason = std::string(reason);
      status->error.reset();
      snapshot = *status;
    }
  }
  if (snapshot) publish_status(app, *snapshot);
  return {};
}

Result<ConnectionStatusV2> disconnect_worker(AgentSupervisor& supervisor, AppHandle& app) {
  set_desired_state(supervisor, state::kDisconnected);

  std::optional<ConnectionStatusV2> stopping;
  {
    auto status = supervisor.current_status.lock();
    if (!status.poisoned()) {
      status->phase = phase::kStopping;
      status->reason.reset();
      status->error.reset();
      stopping = *status;
    }
  }
  if (stopping) publish_status(app, *stopping);

  auto stopped = stop_worker(supervisor, app, reason::kUserDisconnect);
  if (!stopped) return std::move(stopped).take_error();
  return snapshot_status(supervisor);
}

bool exit_policy_keeps_worker(AgentSupervisor& supervisor) {
  bool wants_connection = false;
  {
    auto status = supervisor.current_status.lock();
    if (status.poisoned()) return false;
    wants_connection = status->desired == state::kConnected;
  }
  return wants_connection && supervisor.keep_alive_on_exit.load();
}

void handle_exit(AgentSupervisor& supervisor, AppHandle& app) {
  supervisor.exiting.store(true);
  if (exit_policy_keeps_worker(supervisor)) return;
  (void)stop_worker(supervisor, app, reason::kUserDisconnect);
}

}  // namespace zelvane
