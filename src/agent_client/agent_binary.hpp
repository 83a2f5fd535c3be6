#pragma once

// Finding the agent executable and checking that it speaks our lifecycle.

#include <optional>
#include <string>

#include "agent_client/agent_command.hpp"
#include "platform/names.hpp"
#include "result.hpp"

namespace zelvane {

inline constexpr const char* kAgentOverrideVariable = "AGENT_BINARY_PATH";

// The root of the development tree this binary was built from.
std::string default_dev_tree_root();

// Where the agent is looked for besides AGENT_BINARY_PATH. Tests point these
// elsewhere; the application uses the defaults.
struct AgentSearch {
  // Root of the development tree, searched for an agent built there; empty:
  // none (installed builds, and every Windows build).
  std::string dev_tree_root = default_dev_tree_root();
  // Only the executable's own folder is searched (the Windows rule).
  bool beside_executable_only = platform::kAgentOnlyBesideExecutable;
  // Stand-ins for the running executable's path and the working directory.
  std::optional<std::string> executable_path;
  std::optional<std::string> working_directory;
};

// The agent named by AGENT_BINARY_PATH (taken without a check), else the first
// of the nine search places (six without a development tree root; only the
// one beside the executable when `beside_executable_only`) whose capabilities
// declare our lifecycle model.
// Each capability run keeps to `limits`. Error: the override's, "Agent binary
// not found. …" or "No compatible agent binary found. Incompatible
// candidates: …" with each candidate's reason.
Result<std::string> find_agent_binary(const AgentSearch& search, const platform::RunLimits& limits,
                                      platform::RunningCalls& calls);

// Runs `agent` with "capabilities --json". Error: "failed to read agent
// capabilities: …", "agent capability check failed", "failed to parse …" or
// why the run was cut short.
Result<AgentCapabilities> read_agent_capabilities(const std::string& agent,
                                                  const platform::RunLimits& limits,
                                                  platform::RunningCalls& calls);

// Why the system would not run `agent`, naming it (and AGENT_BINARY_PATH when
// that named it): what its file shows, else `system_text`.
std::string describe_unrunnable_agent(const std::string& agent, const std::string& system_text);

// Whether `candidate` declares our lifecycle model. Error: the rejection reason.
Result<void> verify_agent_capabilities(const std::string& candidate,
                                       const platform::RunLimits& limits,
                                       platform::RunningCalls& calls);

}  // namespace zelvane
