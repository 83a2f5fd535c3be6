// Ending the worker on purpose: the user's Disconnect, the application's exit
// and a start that never became healthy.

#include "logging/log.hpp"
#include "supervisor/agent_supervisor.hpp"
#include "supervisor/supervisor_texts.hpp"

namespace zelvane {

using namespace supervisor_texts;

Result<void> AgentSupervisor::terminate_worker(WorkerProcess& worker) {
  worker.signal_tree(platform::TreeSignal::kGentle);
  // Woken by the worker's end itself, so a stop takes as long as the worker
  // needs to close, up to the grace period.
  auto ended = worker.wait_for(settings_.stop_grace);
  if (!ended) return make_error(kWaitFailed + ended.error());
  if (ended->has_value()) {
    worker.kill_descendants();
    return {};
  }
  log::info("worker " + std::to_string(worker.id()) + " ignored the request to stop; forcing it");
  worker.signal_tree(platform::TreeSignal::kForced);
  auto killed = worker.kill();
  if (!killed) return make_error(kKillFailed + killed.error());
  (void)worker.wait();
  worker.kill_descendants();
  return {};
}

Result<void> AgentSupervisor::stop_worker(Reason reason) {
  auto worker_slot = worker_.lock();
  std::unique_ptr<WorkerProcess> worker = std::move(*worker_slot);

  if (worker) {
    auto ended = terminate_worker(*worker);
    if (!ended) {
      // The record is dropped; the process is no longer ours.
      log::warning("worker " + std::to_string(worker->id()) + " not stopped: " + ended.error());
      return ended;
    }
    log::info("worker " + std::to_string(worker->id()) + " stopped (" +
              std::string(to_word(reason)) + ")");
  }
  // Published with the worker lock still held, so no watch loop pass comes
  // between.
  (void)update_status([reason](ConnectionStatusV2& status) {
    status.phase = Phase::kDisconnected;
    status.actual = Connection::kDisconnected;
    status.reason = reason;
    status.error.reset();
  });
  return {};
}

Result<ConnectionStatusV2> AgentSupervisor::disconnect_worker() {
  {
    // This is the Disconnect a start gave up for; later starts may wait again.
    std::lock_guard lock(interrupt_mutex_);
    disconnect_waiting_ = false;
  }
  set_desired_state(Connection::kDisconnected);
  (void)update_status([](ConnectionStatusV2& status) {
    status.phase = Phase::kStopping;
    status.reason.reset();
    status.error.reset();
  });
  auto stopped = stop_worker(Reason::kUserDisconnect);
  if (!stopped) return std::move(stopped).take_error();
  return snapshot_status();
}

bool AgentSupervisor::exit_policy_keeps_worker() {
  auto status = status_.lock();
  return status->record.desired == Connection::kConnected && status->record.keep_alive_on_exit;
}

void AgentSupervisor::handle_exit() {
  {
    std::lock_guard lock(interrupt_mutex_);
    exiting_.store(true);
  }
  // A start waiting for health gives up now; the watch loop ends.
  interrupted_.notify_all();
  wake_watch_loop();
  // A question still out to the agent would otherwise outlive the application.
  agent_.cancel_calls_in_flight();
  if (exit_policy_keeps_worker()) {
    if (auto pid = worker_id()) log::info("worker " + std::to_string(*pid) + " kept running");
    return;
  }
  (void)stop_worker(Reason::kUserDisconnect);
}

}  // namespace zelvane
