#pragma once

// Finding the agent executable and checking that it speaks our lifecycle.

#include <string>

#include "result.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

inline constexpr const char* kAgentOverrideVariable = "AGENT_BINARY_PATH";

// The agent's path: the cached one, else the one named by AGENT_BINARY_PATH,
// else the first of the nine search places (six without a development tree
// root) whose capabilities declare our lifecycle model. A success is cached for
// the rest of the run. Holds the agent path lock throughout, including while
// candidates run.
Result<std::string> resolve_agent_binary(AgentSupervisor& supervisor);

// Runs `candidate` with "capabilities --json". Error: the rejection reason.
Result<void> verify_agent_capabilities(const std::string& candidate);

}  // namespace zelvane
