#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

namespace {
constexpr const char* kInspectFailed = "failed to inspect agent process: ";
}

std::string default_dev_tree_root() {
  return ZELVANE_DEV_TREE_ROOT;
}

AgentSupervisor::AgentSupervisor(SupervisorSettings settings_in)
    : settings(std::move(settings_in)) {}

Result<ConnectionStatusV2> snapshot_status(AgentSupervisor& supervisor) {
  auto status = supervisor.current_status.lock();
  if (status.poisoned()) return make_error(kLockPoisoned);
  return *status;
}

void publish_status(AppHandle& app, const ConnectionStatusV2& snapshot) {
  app.emit(kConnectionStatusEvent, to_compact_json(snapshot));
}

Result<bool> recorded_worker_is_running(std::optional<platform::ChildProcess>& worker) {
  if (!worker) return false;
  auto ended = worker->poll_exit();
  if (!ended) return make_error(kInspectFailed + ended.error());
  if (!ended->has_value()) return true;
  worker.reset();
  return false;
}

Result<bool> worker_is_running(AgentSupervisor& supervisor) {
  auto worker = supervisor.worker_process.lock();
  if (worker.poisoned()) return make_error(kLockPoisoned);
  return recorded_worker_is_running(*worker);
}

}  // namespace zelvane
