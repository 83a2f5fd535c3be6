#include "main/startup.hpp"

namespace zelvane {

std::optional<ConnectionStatusV2> run_setup_hook(AgentSupervisor& supervisor) {
  auto found = supervisor.reconcile_on_startup();
  supervisor.start_exit_monitor();
  supervisor.start_link_monitor();
  if (!found) return std::nullopt;
  return std::move(found.value());
}

}  // namespace zelvane
