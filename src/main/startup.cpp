#include "main/startup.hpp"

namespace zelvane {

void run_setup_hook(AgentSupervisor& supervisor) {
  supervisor.reconcile_on_startup();
  supervisor.start_exit_monitor();
  supervisor.start_link_monitor();
}

}  // namespace zelvane
