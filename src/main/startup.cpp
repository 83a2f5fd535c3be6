#include "main/startup.hpp"

namespace zelvane {

void run_setup_hook(AgentSupervisor& supervisor) {
  supervisor.apply_stored_wishes();
  // The agent is first asked from the watch loop, so the page's own first
  // question joins that one instead of waiting behind it.
  supervisor.start_watch_loop(AgentSupervisor::FirstPass::kProbe);
}

}  // namespace zelvane
