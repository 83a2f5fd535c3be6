#pragma once

// The Windows window: window "main" with the embedded page in WebView2, on
// the shared shell (request router, page events, exit sequence, page-crash
// policy). Window thread only, but for what its parts say.

#include <windows.h>

#include <functional>
#include <memory>

#include "commands/command_table.hpp"
#include "shell/command_thread.hpp"
#include "shell/exit_sequence.hpp"
#include "shell/page_crashes.hpp"
#include "shell/page_events.hpp"
#include "shell/request_router.hpp"
#include "shell_win32/folder_picker.hpp"
#include "shell_win32/main_window.hpp"
#include "shell_win32/web_view.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane::shell_win32 {

// The whole run of the window: makes sure this is the user's only Zelvane
// (otherwise the first one's window comes to the front and this returns 0, or
// it cannot and says so and this returns 1), finds the web engine (none: says so and returns 1),
// shows window "main" with the page, runs `setup` on the command thread (the page's commands wait
// behind it, so the window never waits for the agent), then the message loop until the exit is
// handled. `events` is the handle `supervisor` publishes through. Returns the exit status.
int run_desktop_app(AgentSupervisor& supervisor, shell::PageEvents& events,
                    std::function<void()> setup);

class DesktopShell : private MainWindowEvents,
                     private WebViewEvents,
                     private shell::FolderDialogs,
                     private shell::ExitSteps {
 public:
  // The shell lives until the process ends.
  DesktopShell(AgentSupervisor& supervisor, shell::PageEvents& events);

  // Looks for the engine, queues `setup` first for the command thread, then
  // runs the message loop until the exit is handled. Returns the exit status.
  int run(std::function<void()> setup);

  // The exit's last step, on a timer; false once the loop has been told to end.
  bool settle() { return exit_.settle(); }

 private:
  // MainWindowEvents
  void close_requested() override { exit_.begin(); }
  void resized(RECT client) override;
  void activated() override;
  bool show_requested() override;
  // WebViewEvents
  void engine_found() override;
  void web_view_failed(const WebViewError& error) override;
  void page_loaded() override;
  void page_message(const std::string& source, const std::string& text) override;
  void web_process_failed(bool engine_gone) override;
  void page_unresponsive() override;
  // shell::FolderDialogs
  void show_folder_dialog(const std::string& title, shell::FolderAnswer answer) override;
  // shell::ExitSteps
  void let_go_of_window() override;
  void check_settling() override;
  void end_loop() override;

  std::unique_ptr<WebView> make_web_view();
  void recover_page(bool engine_gone);
  void post_to_page(const std::string& message);

  shell::PageEvents& events_;
  Win32FolderPicker picker_;
  CommandTable commands_;
  shell::CommandThread command_thread_;
  shell::RequestRouter router_;
  shell::ExitSequence exit_;
  shell::PageCrashes page_crashes_;
  HWND window_ = nullptr;
  std::unique_ptr<WebView> web_view_;
  bool page_given_up_ = false;
  int exit_status_ = 0;
};

}  // namespace zelvane::shell_win32
