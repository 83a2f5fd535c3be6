// The program entry on Windows: the application's objects, the window around
// them, the setup hook, then the message loop until the window has closed.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "main/app_graph.hpp"
#include "shell_win32/desktop_shell.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto app = zelvane::build_app_graph(zelvane::SupervisorSettings{});
  int status =
      zelvane::shell_win32::run_desktop_app(app.supervisor, app.events, std::move(app.setup));

  // A command may still be running on its thread, so no destructor may run
  // under it: end here, output flushed.
  std::fflush(nullptr);
  std::_Exit(status);
}
