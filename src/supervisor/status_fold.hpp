#pragma once

#include <optional>
#include <string>

#include "agent_client/agent_command.hpp"
#include "supervisor/connection_status.hpp"

namespace zelvane {

// Rewrites `status` from the agent's answer and whether our worker is alive,
// by the probe rules (the phase follows the pairing, the wish, the worker and
// its link; an error stays until one of them clears it). A connected worker
// whose link went down is an error, not a worker starting again, and so is a
// worker whose shared folder the agent cannot serve; so is a running worker
// found without its link outside a start (a kept one during an outage). Pure:
// the probe calls it under the status lock. `worker_trouble`: what the
// supervisor itself found wrong with the worker (paused, silent), which
// outweighs what the agent last said (apply_worker_trouble).
void fold_agent_status(ConnectionStatusV2& status, const AgentStatusResult& answer,
                       bool worker_alive,
                       const std::optional<std::string>& worker_trouble = std::nullopt);

// A running worker that is paused, or that has not been able to report for
// long, vouches for no link: while the user wants to be connected and no
// start is waiting, the status is an error with `trouble` as its text.
void apply_worker_trouble(ConnectionStatusV2& status, const std::string& trouble);

}  // namespace zelvane
