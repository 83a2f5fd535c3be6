/*
 * Turns argv into a CommandLine and, for the actions other than opening the window, prints the
 * answer and gives the exit status. read_command_line only decides and prints nothing;
 * answer_command_line does the output, building the help from fixed parts and the application's
 * id. The caller must look at the action in between, because answer_command_line has no branch of
 * its own for open_window.
 */
#include "main/command_line.hpp"

#include <cstdio>
#include <string_view>

#include "app_identity.hpp"

namespace zelvane {

namespace {

// The help text below lists the exit statuses by number, so a change here must be made there too.
constexpr int kExitOk = 0;
// The usual status for a wrong command line, apart from any failure of the run.
constexpr int kExitUsage = 2;

// Laid out for help2man, which makes the man page from it: a term, then its
// text from column 25, or on the next lines when the term is long.
constexpr const char* kHelp =
    "Usage: zelvane [--automation]\n"
    "Opens the Zelvane window: pair this computer with a browser session, choose\n"
    "the folder to share, and connect. Zelvane starts, watches and stops the\n"
    "agent that shares the folder.\n"
    "\n"
    "Pairing service:\n"
    "  Pairing needs the Zelvane pairing service, which the window looks for at\n"
    "  " ZELVANE_DEFAULT_SERVICE_ADDRESS
    " unless another address is given in its Advanced\n"
    "  settings. Start the service with \"zelvane-service\", or, when Zelvane was\n"
    "  installed from its package, now and at every login with\n"
    "  \"systemctl --user enable --now zelvane-service\". Then open the service's\n"
    "  address in a browser: its page shows the 8-character pair code to type\n"
    "  into the window.\n"
    "\n"
    "Options:\n"
    "  --automation          let WebKitWebDriver drive the window (for tests)\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0                     the window was closed\n"
    "  1                     the window could not open, e.g. there is no display\n"
    "  2                     the command line was wrong\n"
    "\n"
    "Environment:\n"
    "  AGENT_BINARY_PATH     the agent to run, instead of the one found beside\n"
    "                        this program\n"
    "  XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME\n"
    "                        the folders below; ~/.config, ~/.cache and\n"
    "                        ~/.local/share when unset\n"
    "\n"
    "Files:\n";

// The files section, each path under the application's id.
struct HelpFile {
  const char* place;  // before the id
  const char* name;   // after it
  const char* text;
};
// An empty name means the folder itself: the cache entry prints as $XDG_CACHE_HOME/ followed by
// the id alone. Each text carries its own 24-space indent to start at column 25.
constexpr HelpFile kHelpFiles[] = {
    {"$XDG_CONFIG_HOME/", "/desktop-supervisor-prefs.json",
     "                        the preferences: connect or not, and whether the\n"
     "                        agent keeps running after the window closes\n"},
    {"$XDG_CACHE_HOME/", "", "                        the web view's cache\n"},
    {"$XDG_DATA_HOME/", "", "                        the web view's data\n"},
};

// help2man turns this heading into the man page's SEE ALSO section.
constexpr const char* kSeeAlso =
    "\n"
    "See also:\n"
    "  zelvane-service(1), zelvane-agent(1)\n";

std::string help_text() {
  std::string help = kHelp;
  for (const auto& file : kHelpFiles) {
    // Starting from a std::string makes the whole chain concatenate; adding two char pointers
    // would not compile.
    help += std::string("  ") + file.place + identity::kApplicationId + file.name + "\n";
    help += file.text;
  }
  return help + kSeeAlso;
}

constexpr const char* kHint = "Try \"zelvane --help\" for the options.\n";

constexpr std::string_view kAutomationOption = "--automation";

}  // namespace

// Once an argument decides, later ones are not looked at: a --help after an unknown option is not
// reached. "--automation --help" gives show_help with automation back at false, since a fresh
// CommandLine is returned.
CommandLine read_command_line(int argc, char** argv) {
  CommandLine command_line;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return {CommandLineAction::show_help, ""};
    if (argument == "--version") return {CommandLineAction::show_version, ""};
    if (argument == kAutomationOption) {
      command_line.automation = true;
      continue;
    }
    // A lone "-" counts as an option here; an empty argument is an unexpected one, shown as "".
    std::string what = argument.starts_with("-") ? "Unknown option" : "Unexpected argument";
    return {CommandLineAction::usage_error,
            "zelvane: " + what + " \"" + std::string(argument) + "\"."};
  }
  // Reached with no arguments or only --automation, repeated or not; the action is still its
  // default, open_window.
  return command_line;
}

int answer_command_line(const CommandLine& command_line) {
  switch (command_line.action) {
    case CommandLineAction::show_help:
      std::fputs(help_text().c_str(), stdout);
      return kExitOk;
    case CommandLineAction::show_version:
      std::printf("zelvane %s\n", identity::kVersion);
      return kExitOk;
    default:
      // The error has no line end of its own, so the format adds one; the hint brings its own.
      std::fprintf(stderr, "%s\n%s", command_line.error.c_str(), kHint);
      return kExitUsage;
  }
}

}  // namespace zelvane
