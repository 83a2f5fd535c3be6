#pragma once

#include "result.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

// Asks the agent for its status, folds the answer together with what the
// supervisor knows (its worker, the desired state) into the current status,
// publishes it and returns it. On error nothing changes and nothing is sent.
Result<ConnectionStatusV2> probe_agent_status(AgentSupervisor& supervisor, AppHandle& app);

}  // namespace zelvane
