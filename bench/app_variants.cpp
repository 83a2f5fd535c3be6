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
//                    to the view, the exit monitor) on the command thread
//   silent-probe     the same, but the start-up probe's event goes nowhere
//   silent-threaded  the same as silent-probe (the start-up has its own
//                    thread in the application itself now)
//   no-setup         no setup hook at all

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "agent_client/process_agent_client.hpp"
#include "main/startup.hpp"
#include "prefs/prefs_file.hpp"
#include "shell_gtk/desktop_shell.hpp"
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
    std::fprintf(
        stderr,
        "usage: app_variants [--automation] as-shipped|silent-probe|silent-threaded|no-setup\n");
    return 64;
  }
  zelvane::shell_gtk::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  auto* agent = new zelvane::ProcessAgentClient();
  auto* prefs = new zelvane::FilePrefsStore();
  auto* events = new zelvane::shell::PageEvents();
  auto* gate = new Gate(*events);
  auto* supervisor = new zelvane::AgentSupervisor(*agent, *prefs, *gate);
  std::function<void()> setup = [] {};
  if (mode == "as-shipped") {
    gate->open();
    setup = [supervisor] { zelvane::run_setup_hook(*supervisor); };
  } else if (mode == "silent-probe" || mode == "silent-threaded") {
    // The setup runs off the main thread in the application itself now, so
    // both are the same: its probe's event goes nowhere.
    setup = [supervisor, gate] {
      supervisor->reconcile_on_startup();
      gate->open();
      supervisor->start_watch_loop();
    };
  } else {
    gate->open();
  }
  int status = zelvane::shell_gtk::run_desktop_app(argc, argv, options, *supervisor, *events, setup);
  std::fflush(nullptr);
  std::_Exit(status);
}
