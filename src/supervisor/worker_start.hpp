#pragma once

// Starting the agent's long-running worker and waiting until it is healthy.

#include "platform/process.hpp"
#include "result.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

// Saves desired "connected", probes the agent, launches "agent run" unless our
// worker already runs, then waits for health. Failures of the connection end
// in the returned status (phase "unpaired" or "error"); failures of the
// operation itself are the error text.
Result<ConnectionStatusV2> start_worker(AgentSupervisor& supervisor, AppHandle& app);

// Puts a freshly created worker into the supervisor and publishes "starting".
// A worker created while the application closes is ended instead, unless the
// exit policy would have kept it, so a start racing the exit leaves nothing
// behind. Error: the closing text or the poisoned-lock text.
Result<void> record_started_worker(AgentSupervisor& supervisor, AppHandle& app,
                                   platform::ChildProcess worker);

// Probes until the agent reports "connected", the worker ends, or the health
// wait limit passes (then the worker is stopped and the status says so).
Result<ConnectionStatusV2> wait_for_worker_health(AgentSupervisor& supervisor, AppHandle& app);

}  // namespace zelvane
