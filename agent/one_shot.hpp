#pragma once

// The short-lived subcommands. Each returns what to print and the exit code, so main() is the only
// place that touches the standard streams.

#include <filesystem>
#include <optional>
#include <string>

#include "agent_command_line.hpp"

namespace zelvane::agent {

struct CommandOutcome {
  int exit_code = 0;
  std::string out;  // JSON answers, with a trailing newline
  std::string err;  // one sentence on failure
};

// Exit codes shared with the application.
using agent_command_line::kExitFailure;
using agent_command_line::kExitNotPaired;
using agent_command_line::kExitOk;

// Names the worker's status file when the agent's folder is known.
CommandOutcome capabilities_command(const std::optional<std::filesystem::path>& config_dir);
CommandOutcome status_command(const std::filesystem::path& config_dir);
CommandOutcome pair_command(const std::filesystem::path& config_dir, const std::string& api_base,
                            const std::string& pair_code, const std::string& root_dir);
CommandOutcome set_root_command(const std::filesystem::path& config_dir,
                                const std::string& root_dir);

}  // namespace zelvane::agent
