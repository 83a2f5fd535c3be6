// The program entry: the command line, then the application's objects, the
// window around them, the setup hook, then the main loop until the window has
// closed.

#include <cstdio>
#include <cstdlib>

#include "main/app_graph.hpp"
#include "main/automation_settings.hpp"
#include "main/command_line.hpp"
#include "shell_gtk/desktop_shell.hpp"

int main(int argc, char** argv) {
  // Help, version and usage errors need no display, so GTK is not touched.
  auto command_line = zelvane::read_command_line(argc, argv);
  if (command_line.action != zelvane::CommandLineAction::open_window)
    return zelvane::answer_command_line(command_line);

  const zelvane::shell_gtk::ShellOptions options{.automation = command_line.automation};
  auto app = zelvane::build_app_graph(zelvane::supervisor_settings_for(command_line));
  int status = zelvane::shell_gtk::run_desktop_app(argc, argv, options, app.supervisor, app.events,
                                                   std::move(app.setup));

  // A command may still be running on its thread, so no destructor may run
  // under it: end here, output flushed.
  std::fflush(nullptr);
  std::_Exit(status);
}
