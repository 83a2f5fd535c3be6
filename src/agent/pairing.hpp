#pragma once

// Pairing this computer and changing the shared folder, both done by the agent.

#include <string>

#include "result.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

struct ConnectInput {
  std::string api_base_url;
  std::string pair_code;
  std::string root_dir;
};

struct UpdateRootInput {
  std::string root_dir;
};

// Runs "agent pair" with the trimmed fields (the code upper-cased), then starts
// the worker. Error: "Missing required fields", the resolution text,
// "failed to launch agent pair: …", "Pairing failed: …" or the start's text.
Result<ConnectionStatusV2> pair_agent(const ConnectInput& input, AgentSupervisor& supervisor,
                                      AppHandle& app);

// Runs "agent set-root" with the trimmed folder, then probes the status; the
// worker is left as it is and picks the change up itself.
Result<ConnectionStatusV2> set_agent_root(const UpdateRootInput& input, AgentSupervisor& supervisor,
                                          AppHandle& app);

}  // namespace zelvane
