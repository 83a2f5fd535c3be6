#pragma once

// The application's own command line, read once, before GTK is touched: help
// and version answer without a display, a wrong argument ends the run at once,
// and the window receives the options it needs from here.

#include <string>

namespace zelvane {

enum class CommandLineAction { open_window, show_help, show_version, usage_error };

struct CommandLine {
  CommandLineAction action = CommandLineAction::open_window;
  std::string error;  // usage_error only: one line naming the argument
  // "--automation": let WebKitWebDriver drive the window (and only then the
  // inspector).
  bool automation = false;
};

// Reads argv from left to right; the first help, version or wrong argument
// decides.
CommandLine read_command_line(int argc, char** argv);

// Prints what `command_line` asks for, help and version on standard output, an
// error and the hint on standard error. Returns the exit status: 0, or 2 after
// a usage error. Not for open_window.
int answer_command_line(const CommandLine& command_line);

}  // namespace zelvane
