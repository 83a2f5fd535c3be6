#pragma once

// The agent's command line: which subcommand, with which options.

#include <string>
#include <vector>

#include "agent_command_line.hpp"
#include "result.hpp"

namespace zelvane::agent {

enum class CommandKind { help, version, unknown_option, capabilities, status, pair, set_root, run };

using agent_command_line::kExitUsage;

struct Invocation {
  CommandKind kind = CommandKind::help;
  std::string api_base;   // pair
  std::string pair_code;  // pair
  std::string root_dir;   // pair, set-root
  std::string option;     // unknown_option
};

// Reads the arguments after the program name. Options take "--name value" or "--name=value";
// "--json" is accepted by capabilities and status, whose answers are always JSON. The error is
// the one sentence to print. "--help" and "--version" come before any command.
Result<Invocation> parse_command_line(const std::vector<std::string>& args);

}  // namespace zelvane::agent
