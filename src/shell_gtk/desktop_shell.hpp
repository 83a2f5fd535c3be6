#pragma once

// The GTK window: window "main" with the embedded page in WebKitGTK, on the
// shared shell (request router, page events, exit sequence, page-crash
// policy), and the main loop.

#include <functional>

#include <webkit2/webkit2.h>

#include "commands/command_table.hpp"
#include "shell/command_thread.hpp"
#include "shell/exit_sequence.hpp"
#include "shell/page_crashes.hpp"
#include "shell/page_events.hpp"
#include "shell/request_router.hpp"
#include "shell_gtk/bridge.hpp"
#include "shell_gtk/gobject_ptr.hpp"
#include "shell_gtk/gtk_folder_picker.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane::shell_gtk {

// What the window takes from the command line (main/command_line.hpp reads it).
struct ShellOptions {
  // Let WebKitWebDriver drive the window (and only then the inspector).
  bool automation = false;
};

// The whole run of the window: opens the display, makes sure this is the only
// Zelvane running (otherwise the first one's window comes to the front and
// this returns 0), shows window "main" with the page, runs `setup` on the
// command thread (the page's commands wait behind it, so the window never
// waits for the agent), then the main loop until the exit is handled.
// `events` is the handle `supervisor` publishes through. Returns the exit
// status; without a display, says why on standard error and returns 1.
int run_desktop_app(int& argc, char**& argv, const ShellOptions& options,
                    AgentSupervisor& supervisor, shell::PageEvents& events,
                    std::function<void()> setup);

class DesktopShell : private shell::FolderDialogs, private shell::ExitSteps {
 public:
  // Creates window "main", not yet shown, and starts loading the page. Needs
  // GTK. The shell lives until the process ends.
  DesktopShell(const ShellOptions& options, AgentSupervisor& supervisor, shell::PageEvents& events);

  // Shows the window, queues `job` first for the command thread, then runs
  // the main loop until the window has closed and the exit is handled.
  void run(std::function<void()> job);

  // Brings the window to the front (a second start asked for it).
  void present();

  // `closing` runs once, when the exit begins.
  void on_exit_begun(std::function<void()> closing) { exit_begun_ = std::move(closing); }

  // The window, the view, a signal or the driver asks to close.
  void request_exit() { exit_.begin(); }

  // The exit's last step, on a timer; false once the main loop has been told to end.
  bool settle() { return exit_.settle(); }

  // The page's web process ended.
  void recover_page();

 private:
  // shell::FolderDialogs
  void show_folder_dialog(const std::string& title, shell::FolderAnswer answer) override;
  // shell::ExitSteps
  void let_go_of_window() override;
  void check_settling() override;
  void end_loop() override;

  void show_page_failure();

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWindow* window_;
  WebKitWebView* view_;
  GtkFolderPicker picker_;
  CommandTable commands_;
  shell::CommandThread command_thread_;
  shell::RequestRouter router_;
  shell::ExitSequence exit_;
  shell::PageCrashes page_crashes_;
  Bridge bridge_;
  std::function<void()> exit_begun_;
};

}  // namespace zelvane::shell_gtk
