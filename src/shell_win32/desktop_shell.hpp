#pragma once

// The Windows shell: window "main" with the embedded page in WebView2, the
// command bridge, event delivery, the message loop, and the order of exit.
// Window thread only, but for what its parts say.

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "commands/command_table.hpp"
#include "shell/command_thread.hpp"
#include "shell/page_crashes.hpp"
#include "shell_win32/bridge.hpp"
#include "shell_win32/folder_picker.hpp"
#include "shell_win32/main_window.hpp"
#include "shell_win32/page_events.hpp"
#include "shell_win32/web_view.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane::shell {

// The whole run of the window: makes sure this is the only Zelvane in the
// session (otherwise the first one's window comes to the front and this
// returns 0), finds the web engine (none: says so and returns 1), shows window
// "main" with the page, runs `setup` on the command thread (the page's
// commands wait behind it, so the window never waits for the agent), then the
// message loop until the exit is handled. `events` is the handle `supervisor`
// publishes through. Returns the exit status.
int run_desktop_app(AgentSupervisor& supervisor, PageEvents& events, std::function<void()> setup);

class DesktopShell : private MainWindowEvents, private WebViewEvents {
 public:
  // The shell lives until the process ends.
  DesktopShell(AgentSupervisor& supervisor, PageEvents& events);

  // Looks for the engine, queues `setup` first for the command thread, then
  // runs the message loop until the exit is handled. Returns the exit status.
  int run(std::function<void()> setup);

  // Hides the window at once, closes the folder picker, drops queued
  // commands, runs handle_exit, then ends the message loop once the command
  // in flight has finished or kCommandSettleLimit has passed.
  void request_exit();

  // The exit's last step, on a timer; false once the loop has been told to end.
  bool quit_when_commands_settle();

 private:
  // MainWindowEvents
  void close_requested() override { request_exit(); }
  void resized(RECT client) override;
  void activated() override;
  bool show_requested() override;
  // WebViewEvents
  void engine_found() override;
  void web_view_failed(const WebViewError& error) override;
  void page_message(const std::string& source, const std::string& text) override;
  void web_process_failed(bool engine_gone) override;

  std::unique_ptr<WebView> make_web_view();
  void recover_page(bool engine_gone);
  void post_to_page(const std::string& message);

  AgentSupervisor& supervisor_;
  PageEvents& events_;
  Win32FolderPicker picker_;
  CommandTable commands_;
  CommandThread command_thread_;
  HWND window_ = nullptr;
  std::optional<Bridge> bridge_;
  std::unique_ptr<WebView> web_view_;
  PageCrashes page_crashes_;
  bool page_given_up_ = false;
  bool exit_requested_ = false;
  int exit_status_ = 0;
  std::chrono::steady_clock::time_point settle_deadline_;
};

}  // namespace zelvane::shell
