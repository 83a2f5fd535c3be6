// The application's entry (src/main/main.cpp) with its start-up done
// differently, to find where the application's cold start goes. Not a
// baseline and not shipped: the benchmarks compare its first paint with the
// application's and the bare window's.
//
//   app_variants [--automation] MODE
//
// MODE is one of:
//   as-shipped       exactly what main.cpp does: the setup hook (preferences,
//                    an agent status probe, the monitors) on the command
//                    thread, its status handed to the page's first frame
//   ask-on-load      the same, but the page is handed no status and asks for
//                    it as it loads (the start before the first frame held it)
//   no-setup         no setup hook at all

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

#include "agent_client/process_agent_client.hpp"
#include "main/startup.hpp"
#include "prefs/prefs_file.hpp"
#include "shell/desktop_shell.hpp"
#include "supervisor/agent_supervisor.hpp"

int main(int argc, char** argv) {
  std::string_view mode;
  for (int i = 1; i < argc; ++i) {
    if (!std::string_view(argv[i]).starts_with("--")) mode = argv[i];
  }
  if (mode != "as-shipped" && mode != "ask-on-load" && mode != "no-setup") {
    std::fprintf(stderr, "usage: app_variants [--automation] as-shipped|ask-on-load|no-setup\n");
    return 64;
  }
  zelvane::shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  auto* agent = new zelvane::ProcessAgentClient();
  auto* prefs = new zelvane::FilePrefsStore();
  auto* events = new zelvane::shell::PageEvents();
  auto* supervisor = new zelvane::AgentSupervisor(*agent, *prefs, *events);
  zelvane::shell::StartupJob setup = [] { return std::optional<zelvane::ConnectionStatusV2>(); };
  if (mode == "as-shipped") {
    setup = [supervisor] { return zelvane::run_setup_hook(*supervisor); };
  } else if (mode == "ask-on-load") {
    setup = [supervisor] {
      (void)zelvane::run_setup_hook(*supervisor);
      return std::optional<zelvane::ConnectionStatusV2>();
    };
  }
  int status = zelvane::shell::run_desktop_app(argc, argv, options, *supervisor, *events, setup);
  std::fflush(nullptr);
  std::_Exit(status);
}
