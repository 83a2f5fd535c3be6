// The program entry on Windows: one supervisor for the whole process, the
// window around it, the setup hook, then the message loop until the window
// has closed.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "agent_client/process_agent_client.hpp"
#include "main/startup.hpp"
#include "prefs/prefs_file.hpp"
#include "shell_win32/desktop_shell.hpp"
#include "supervisor/agent_supervisor.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Never destroyed: the exit monitor and the command thread may use them
  // until the very end of the process.
  auto* agent = new zelvane::ProcessAgentClient();
  auto* prefs = new zelvane::FilePrefsStore();
  auto* events = new zelvane::shell::PageEvents();
  auto* supervisor = new zelvane::AgentSupervisor(*agent, *prefs, *events);

  int status = zelvane::shell::run_desktop_app(
      *supervisor, *events, [supervisor] { zelvane::run_setup_hook(*supervisor); });

  // A command may still be running on its thread, so no destructor may run
  // under it: end here, output flushed.
  std::fflush(nullptr);
  std::_Exit(status);
}
