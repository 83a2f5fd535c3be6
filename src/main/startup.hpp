#pragma once

#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

// Brings the supervisor in line with the stored wishes, rewrites the
// preferences file and probes the agent. Never starts a worker; every error is
// swallowed, so the window always opens.
void reconcile_on_startup(AgentSupervisor& supervisor, AppHandle& app);

// The setup hook: reconcile, then start the detached exit monitor thread.
// `app` must live as long as the process.
void run_setup_hook(AgentSupervisor& supervisor, AppHandle& app);

}  // namespace zelvane
