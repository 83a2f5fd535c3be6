#include "main/startup.hpp"

#include <thread>

#include "agent/status_probe.hpp"
#include "prefs/prefs.hpp"
#include "supervisor/exit_monitor.hpp"

namespace zelvane {

void reconcile_on_startup(AgentSupervisor& supervisor, AppHandle& app) {
  locate_prefs_file(supervisor);
  if (auto prefs = load_prefs(supervisor)) {
    {
      auto status = supervisor.current_status.lock();
      if (!status.poisoned()) {
        status->desired =
            prefs->desired_state == state::kConnected ? state::kConnected : state::kDisconnected;
        status->keep_alive_on_exit = prefs->keep_alive_on_exit;
      }
    }
    supervisor.keep_alive_on_exit.store(prefs->keep_alive_on_exit);
  }
  (void)save_prefs(supervisor);
  (void)probe_agent_status(supervisor, app);
}

void run_setup_hook(AgentSupervisor& supervisor, AppHandle& app) {
  reconcile_on_startup(supervisor, app);
  // Detached: it ends by itself once the application starts exiting. A thread
  // that cannot be created throws, which ends the program as it must.
  std::thread([&supervisor, &app] { watch_worker_exit(supervisor, app); }).detach();
}

}  // namespace zelvane
