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
#include <atomic>
#include <thread>

#include "agent/process_agent_client.hpp"
#include "main/startup.hpp"
#include "prefs/prefs_file.hpp"
#include "shell/desktop_shell.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace {

// Passes events on to the page only once it is told to, so the start-up
// probe's event can go nowhere.
class Gate : public zelvane::AppHandle {
 public:
  explicit Gate(zelvane::AppHandle& page) : page_(page) {}
  void open() { open_.store(true); }
  void emit(std::string_view event, const std::string& payload) override {
    if (open_.load()) page_.emit(event, payload);
  }

 private:
  zelvane::AppHandle& page_;
  std::atomic<bool> open_{false};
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
  auto* agent = new zelvane::ProcessAgentClient();
  auto* prefs = new zelvane::FilePrefsStore();
  auto* events = new zelvane::shell::PageEvents();
  auto* gate = new Gate(*events);
  auto* supervisor = new zelvane::AgentSupervisor(*agent, *prefs, *gate);
  auto shell = zelvane::shell::DesktopShell::build(argc, argv, options, *supervisor, *events);
  if (!shell) {
    std::fprintf(stderr, "error while building desktop app: %s\n", shell.error().c_str());
    return EXIT_FAILURE;
  }
  if (mode == "as-shipped") {
    gate->open();
    zelvane::run_setup_hook(*supervisor);
  } else if (mode == "silent-probe") {
    supervisor->reconcile_on_startup();
    gate->open();
    supervisor->start_exit_monitor();
  } else if (mode == "silent-threaded") {
    std::thread([supervisor, gate] {
      supervisor->reconcile_on_startup();
      gate->open();
      supervisor->start_exit_monitor();
    }).detach();
  } else {
    gate->open();
  }
  (*shell)->run();
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
