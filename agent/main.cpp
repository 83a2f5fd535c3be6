// The agent's entry: parse the command line, run one subcommand, print its outcome.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app_identity.hpp"
#include "cli.hpp"
#include "config_dir.hpp"
#include "one_shot.hpp"
#include "session_bus.hpp"
#include "texts.hpp"
#include "worker.hpp"

namespace {

using namespace zelvane::agent;

// out is printed as it comes, while err gets its newline here; an empty string prints nothing, not
// a blank line.
int finish(const CommandOutcome& outcome) {
  if (!outcome.out.empty()) std::fputs(outcome.out.c_str(), stdout);
  if (!outcome.err.empty()) std::fprintf(stderr, "%s\n", outcome.err.c_str());
  return outcome.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  keep_gio_off_the_session_bus();
  // A closed pipe must become an error value, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  // The program's own name is skipped, so a call without arguments gives an empty list, which
  // parses as help.
  auto invocation = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!invocation) return finish({kExitFailure, "", invocation.error()});
  if (invocation->kind == CommandKind::help) return finish({kExitOk, texts::kHelp, ""});
  if (invocation->kind == CommandKind::version)
    return finish({kExitOk, texts::version_line(zelvane::identity::kVersion), ""});
  if (invocation->kind == CommandKind::unknown_option)
    return finish({kExitUsage, "", texts::unknown_leading_option(invocation->option)});
  // Looked up only after help, version and unknown options have been answered, so those work even
  // when no home folder is known. A failure is held back until capabilities has had its turn.
  auto config_dir = agent_config_dir();
  // Must stay ahead of the config_dir check: capabilities can answer without the folder and then
  // just leaves out the status file entries.
  if (invocation->kind == CommandKind::capabilities) {
    return finish(capabilities_command(config_dir ? std::optional(*config_dir) : std::nullopt));
  }
  if (!config_dir) return finish({kExitFailure, "", config_dir.error()});

  switch (invocation->kind) {
    case CommandKind::status:
      return finish(status_command(*config_dir));
    case CommandKind::pair:
      return finish(pair_command(*config_dir, invocation->api_base, invocation->pair_code,
                                 invocation->root_dir));
    case CommandKind::set_root:
      return finish(set_root_command(*config_dir, invocation->root_dir));
    case CommandKind::run:
      // The worker's return value is the exit code itself, so it does not pass through finish.
      return run_worker(*config_dir);
    // help, version, unknown_option and capabilities have already returned above.
    default:
      return finish({kExitFailure, "", texts::kUsage});
  }
}
