#pragma once

// The agent's command line: which subcommand, with which options.

#include <string>
#include <vector>

#include "result.hpp"

namespace zelvane::agent {

enum class CommandKind { help, version, unknown_option, capabilities, status, pair, set_root, run };

// An unknown option before the command: the usual status for a wrong command
// line. Errors after the command stay 1, which the application reads as a
// failed call (2 from status means "not paired").
inline constexpr int kExitUsage = 2;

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
