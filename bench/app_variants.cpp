// The application's entry (src/main/main.cpp) with its start-up done
// differently, to find where the application's cold start goes. Not a
// baseline and not shipped: the benchmarks compare its first paint with the
// application's and the bare window's.
//
//   app_variants [--automation] MODE
//
// MODE is one of:
//   as-shipped       exactly what main.cpp does: the setup hook (preferences,
//                    an agent status probe that publishes "connection-status"
//                    to the view, the exit monitor) before the main loop runs
//   silent-probe     the same, but the start-up probe's event goes nowhere
//   silent-threaded  the silent start-up, on a thread of its own, so the
//                    main loop starts at once
//   no-setup         no setup hook at all

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "main/startup.hpp"
#include "shell/desktop_shell.hpp"
#include "supervisor/agent_supervisor.hpp"
#include "supervisor/exit_monitor.hpp"

namespace {

// An application handle that delivers nothing.
class Silent : public zelvane::AppHandle {
 public:
  void emit(std::string_view, const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode;
  for (int i = 1; i < argc; ++i) {
    if (!std::string_view(argv[i]).starts_with("--")) mode = argv[i];
  }
  if (mode != "as-shipped" && mode != "silent-probe" && mode != "silent-threaded" &&
      mode != "no-setup") {
    std::fprintf(stderr, "usage: app_variants [--automation] as-shipped|silent-probe|silent-threaded|no-setup\n");
    return 64;
  }
  auto options = zelvane::shell::read_shell_options(argc, argv);
  auto* supervisor = new zelvane::AgentSupervisor();
  auto shell = zelvane::shell::DesktopShell::build(argc, argv, options, *supervisor);
  if (!shell) {
    std::fprintf(stderr, "error while building desktop app: %s\n", shell.error().c_str());
    return EXIT_FAILURE;
  }
  auto& app = (*shell)->app();
  static Silent silent;
  if (mode == "as-shipped") {
    zelvane::run_setup_hook(*supervisor, app);
  } else if (mode == "silent-probe") {
    zelvane::reconcile_on_startup(*supervisor, silent);
    std::thread([supervisor, &app] { zelvane::watch_worker_exit(*supervisor, app); }).detach();
  } else if (mode == "silent-threaded") {
    std::thread([supervisor, &app] {
      zelvane::reconcile_on_startup(*supervisor, silent);
      zelvane::watch_worker_exit(*supervisor, app);
    }).detach();
  }
  (*shell)->run();
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
