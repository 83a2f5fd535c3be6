#pragma once

#include "agent_client/agent_command.hpp"
#include "supervisor/connection_status.hpp"

namespace zelvane {

// Rewrites `status` from the agent's answer and whether our worker is alive,
// by the probe rules (the phase follows the pairing, the wish, the worker and
// its link; an error stays until one of them clears it). A connected worker
// whose link went down is an error, not a worker starting again, and so is a
// worker whose shared folder the agent cannot serve. Pure: the probe calls it
// under the status lock.
void fold_agent_status(ConnectionStatusV2& status, const AgentStatusResult& answer,
                       bool worker_alive);

}  // namespace zelvane
