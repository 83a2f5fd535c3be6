#pragma once

// The objects one run of the application is made of, built the same way for
// every window: the agent client, the preferences, the page events, and the
// supervisor over them, with the setup hook that starts it.

#include <functional>

#include "shell/page_events.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

struct AppGraph {
  AgentSupervisor& supervisor;
  shell::PageEvents& events;  // what `supervisor` publishes through
  // The setup hook, for the window's command thread.
  std::function<void()> setup;
};

// Settles the per-user folders (logging each change) and keeps the workers'
// orphans within reach first, then builds the graph. Never destroyed: the
// exit monitor and the command thread may use it until the process ends.
AppGraph build_app_graph(const SupervisorSettings& settings);

}  // namespace zelvane
