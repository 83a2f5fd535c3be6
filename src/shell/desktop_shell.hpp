#pragma once

// The desktop shell: window "main" with the embedded page, the command bridge,
// event delivery, the main loop, and the order of exit.

#include <chrono>

#include <webkit2/webkit2.h>

#include "commands/command_table.hpp"
#include "result.hpp"
#include "shell/bridge.hpp"
#include "shell/command_thread.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/gtk_folder_picker.hpp"
#include "shell/page_events.hpp"

namespace zelvane::shell {

struct ShellOptions {
  // Let WebKitWebDriver drive the window (and only then the inspector).
  bool automation = false;
};

// Reads the command line: "--automation" is the one option; anything else is
// left alone.
ShellOptions read_shell_options(int argc, char** argv);

class DesktopShell {
 public:
  // Opens the display, creates window "main" and starts loading the page; the
  // command thread waits for the page's first request. The shell lives until
  // the process ends. Error: why the window cannot exist, e.g. "cannot open
  // display".
  // `events` is the handle `supervisor` publishes through; the shell points it
  // at its view.
  static Result<DesktopShell*> build(int& argc, char**& argv, const ShellOptions& options,
                                     AgentSupervisor& supervisor, PageEvents& events);

  // Runs the main loop until the window has closed and the exit is handled.
  void run();

  // Hides the window at once, closes the folder dialogs, drops queued
  // commands, runs handle_exit, then ends the main loop once the command in
  // flight has finished or kCommandSettleLimit has passed.
  void request_exit();

  // The exit's last step; false once the main loop has been told to end.
  bool quit_when_commands_settle();

 private:
  DesktopShell(const ShellOptions& options, AgentSupervisor& supervisor, PageEvents& events);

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
  std::chrono::steady_clock::time_point settle_deadline_;
};

}  // namespace zelvane::shell
