#pragma once

// Noticing a worker that ended by itself.

#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

// The exit monitor thread's body: one check right away, then one every
// monitor period, until the application starts exiting.
void watch_worker_exit(AgentSupervisor& supervisor, AppHandle& app);

// One pass: if the recorded worker has ended, drop it and report the end, as a
// crash when the user wants to be connected, as a disconnect otherwise.
void check_worker_exit(AgentSupervisor& supervisor, AppHandle& app);

}  // namespace zelvane
