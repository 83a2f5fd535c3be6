#pragma once

#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

// The setup hook: brings the supervisor in line with the stored wishes and the
// agent, then starts the exit monitor and the link monitor.
void run_setup_hook(AgentSupervisor& supervisor);

}  // namespace zelvane
