#pragma once

// The service's command line.

#include <chrono>
#include <string>
#include <vector>

#include "result.hpp"

namespace zelvane::service {

struct ServiceOptions {
  std::string host = "127.0.0.1";  // an IP address; loopback unless the user says otherwise
  unsigned port = 8787;            // 0: any free port, printed on the listening line
  std::chrono::seconds code_lifetime{600};
  bool help = false;
};

inline constexpr const char* kServiceUsage =
    "Usage: zelvane-service [--host IP] [--port N] [--code-lifetime SECONDS]\n"
    "  --host IP               address to listen on (default 127.0.0.1; anything but a loopback\n"
    "                          address lets other computers ask for pair codes)\n"
    "  --port N                port (default 8787; 0 picks a free one)\n"
    "  --code-lifetime SECONDS how long a pair code stays valid (default 600)\n";

// Reads the arguments after the program name; the error is one sentence.
Result<ServiceOptions> parse_service_options(const std::vector<std::string>& args);

}  // namespace zelvane::service
