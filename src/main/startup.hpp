#pragma once

#include <optional>

#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

// The setup hook: brings the supervisor in line with the stored wishes and the
// agent, then starts the exit monitor and the link monitor. Returns the status
// it found when the agent answered, for the page's first frame.
std::optional<ConnectionStatusV2> run_setup_hook(AgentSupervisor& supervisor);

}  // namespace zelvane
