#pragma once

// The desktop shell: window "main" with the embedded page, the command bridge,
// event delivery, the main loop, and the order of exit.

#include <chrono>
#include <functional>

#include <webkit2/webkit2.h>

#include "commands/command_table.hpp"
#include "result.hpp"
#include "shell/bridge.hpp"
#include "shell/command_thread.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/gtk_folder_picker.hpp"
#include "shell/page_crashes.hpp"
#include "shell/page_events.hpp"

namespace zelvane::shell {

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
                    AgentSupervisor& supervisor, PageEvents& events, std::function<void()> setup);

class DesktopShell {
 public:
  // Creates window "main", not yet shown, and starts loading the page. Needs
  // GTK. The shell lives until the process ends.
  DesktopShell(const ShellOptions& options, AgentSupervisor& supervisor, PageEvents& events);

  // Shows the window, queues `job` first for the command thread, then runs
  // the main loop until the window has closed and the exit is handled.
  void run(std::function<void()> job);

  // Brings the window to the front (a second start asked for it).
  void present();

  // `closing` runs once, when the exit begins.
  void on_exit_begun(std::function<void()> closing) { exit_begun_ = std::move(closing); }

  // Hides the window at once, closes the folder dialogs, drops queued
  // commands, runs handle_exit, then ends the main loop once the command in
  // flight has finished or kCommandSettleLimit has passed.
  void request_exit();

  // The exit's last step; false once the main loop has been told to end.
  bool quit_when_commands_settle();

  // The page's web process ended: load the page again, unless it keeps
  // ending, then say so in the window instead.
  void recover_page();

 private:
  void show_page_failure();

  AgentSupervisor& supervisor_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWindow* window_;
  WebKitWebView* view_;
  GtkFolderPicker picker_;
  CommandTable commands_;
  CommandThread command_thread_;
  Bridge bridge_;
  bool exit_requested_ = false;
  std::function<void()> exit_begun_;
  std::chrono::steady_clock::time_point settle_deadline_;
  PageCrashes page_crashes_;
};

}  // namespace zelvane::shell
