#pragma once

#include "agent/agent_command.hpp"
#include "supervisor/connection_status.hpp"

namespace zelvane {

// Rewrites `status` from the agent's answer, whether our worker is alive and
// the keep-alive flag. Pure: the probe calls it under the status lock.
void fold_agent_status(ConnectionStatusV2& status, const AgentStatusResult& answer,
                       bool worker_alive, bool keep_alive_on_exit);

}  // namespace zelvane
