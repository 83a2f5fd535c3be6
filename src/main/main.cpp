// The program entry: one supervisor for the whole process, the window around
// it, the setup hook, then the main loop until the window has closed.

#include <cstdio>
#include <cstdlib>

#include "agent_client/process_agent_client.hpp"
#include "logging/log.hpp"
#include "main/automation_settings.hpp"
#include "main/command_line.hpp"
#include "main/startup.hpp"
#include "platform/paths.hpp"
#include "prefs/prefs_file.hpp"
#include "shell/desktop_shell.hpp"
#include "supervisor/agent_supervisor.hpp"

int main(int argc, char** argv) {
  // Help, version and usage errors need no display, so GTK is not touched.
  auto command_line = zelvane::read_command_line(argc, argv);
  if (command_line.action != zelvane::CommandLineAction::open_window)
    return zelvane::answer_command_line(command_line);

  const zelvane::shell::ShellOptions options{.automation = command_line.automation};
  // Before anything reads them: the window and its web processes must open
  // whatever these variables name.
  for (const auto& change : zelvane::platform::settle_user_folders())
    zelvane::log::warning(change);
  // What a worker leaves behind when it ends comes back here to be ended.
  zelvane::platform::keep_orphaned_descendants();

  // Never destroyed: the exit monitor and the command thread may use them
  // until the very end of the process.
  auto* agent = new zelvane::ProcessAgentClient();
  auto* prefs = new zelvane::FilePrefsStore();
  auto* events = new zelvane::shell::PageEvents();
  auto* supervisor = new zelvane::AgentSupervisor(*agent, *prefs, *events,
                                                 zelvane::supervisor_settings_for(command_line));

  int status =
      zelvane::shell::run_desktop_app(argc, argv, options, *supervisor, *events,
                                      [supervisor] { zelvane::run_setup_hook(*supervisor); });

  // A command may still be running on its thread, so no destructor may run
  // under it: end here, output flushed.
  std::fflush(nullptr);
  std::_Exit(status);
}
