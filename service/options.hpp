#pragma once

// The service's command line.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "result.hpp"

namespace zelvane::service {

struct ServiceOptions {
  std::string host = "127.0.0.1";  // an IP address; loopback unless the user says otherwise
  unsigned port = 8787;            // 0: any free port, printed on the listening line
  std::chrono::seconds code_lifetime{600};
  // The least pace a download keeps its slot at: bytes per second over each window (see Downloads).
  std::uint64_t download_floor = 16 * 1024;
  std::chrono::seconds download_window{60};
  std::chrono::seconds ping_period{20};  // between two pings on an agent's link
  unsigned missed_pings = 2;             // unanswered periods that end a link
  bool help = false;
  bool version = false;
};

// Laid out for help2man, which makes the man page from it.
inline constexpr const char* kServiceUsage =
    "Usage: zelvane-service [--host IP] [--port N] [--code-lifetime SECONDS]\n"
    "                       [--download-floor BYTES] [--download-window SECONDS]\n"
    "                       [--ping-seconds N] [--missed-pings N]\n"
    "The local pairing service: gives a browser session a pair code, pairs the\n"
    "computer whose agent presents it, and relays the session's requests to that\n"
    "agent. It serves its own page at the address it listens on.\n"
    "\n"
    "Options:\n"
    "  --host IP               address to listen on (default 127.0.0.1, and ::1 with it; anything\n"
    "                          but a loopback address lets other computers ask for pair codes)\n"
    "  --port N                port (default 8787; 0 picks a free one)\n"
    "  --code-lifetime SECONDS\n"
    "                          how long a pair code stays valid (default 600)\n"
    "  --download-floor BYTES  the least a download must move per second, on average over each\n"
    "                          window, to keep its slot (default 16384; 0: no floor)\n"
    "  --download-window SECONDS\n"
    "                          the window that pace is measured over (default 60)\n"
    "  --ping-seconds N        how often an agent's link is pinged (default 20)\n"
    "  --missed-pings N        how many periods without an answer end the link and show the\n"
    "                          computer offline (default 2)\n"
    "  -h, --help              print this help and exit\n"
    "  --version               print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0                       stopped by SIGTERM or SIGINT\n"
    "  1                       cannot listen (e.g. the port is taken), or cannot use its\n"
    "                          database (one sentence on standard error says why)\n"
    "  2                       the command line was wrong\n"
    "\n"
    "Files:\n"
    "  $XDG_DATA_HOME/zelvane-service/service.db\n"
    "                          paired computers and browser sessions (SQLite), kept across\n"
    "                          restarts; XDG_DATA_HOME defaults to ~/.local/share\n";

// The second line after a wrong command line.
inline constexpr const char* kServiceHint = "Try \"zelvane-service --help\" for the options.\n";
// The usual status for a wrong command line.
inline constexpr int kExitUsage = 2;

// Reads the arguments after the program name; the error is one sentence.
Result<ServiceOptions> parse_service_options(const std::vector<std::string>& args);

}  // namespace zelvane::service
