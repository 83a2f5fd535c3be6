#include "supervisor/exit_monitor.hpp"

#include <thread>

namespace zelvane {

namespace {
constexpr const char* kExitedUnexpectedly = "Agent worker exited unexpectedly: ";
}

void watch_worker_exit(AgentSupervisor& supervisor, AppHandle& app) {
  while (!supervisor.exiting.load()) {
    check_worker_exit(supervisor, app);
    std::this_thread::sleep_for(supervisor.settings.monitor_period);
  }
}

void check_worker_exit(AgentSupervisor& supervisor, AppHandle& app) {
  if (supervisor.exiting.load()) return;

  platform::ExitStatus exit_status;
  {
    auto worker = supervisor.worker_process.lock();
    if (worker.poisoned() || !worker->has_value()) return;
    auto ended = (*worker)->poll_exit();
    if (!ended) {
      // An uninspectable worker is let go without a word.
      worker->reset();
      return;
    }
    if (!ended->has_value()) return;
    exit_status = **ended;
    worker->reset();
  }

  auto ended = change_status(supervisor, [&](ConnectionStatusV2& status) {
    if (status.desired != state::kConnected) {
      status.phase = phase::kDisconnected;
      status.reason = reason::kUserDisconnect;
      status.error.reset();
    } else {
      status.phase = phase::kError;
      status.reason = reason::kProcessExited;
      status.error = kExitedUnexpectedly + platform::describe_exit_status(exit_status);
    }
    status.actual = state::kDisconnected;
  });
  if (ended) publish_status(app, *ended);
}

}  // namespace zelvane
