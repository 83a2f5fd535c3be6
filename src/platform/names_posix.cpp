/*
 * Supplies the Linux values behind the platform names, fixed at compile time, and looks signal
 * names up in the C library.
 */
#include "platform/names.hpp"

#include <string.h>

namespace zelvane::platform {

const char* const kAgentExecutableName = "agent";
const char* const kOsName = "linux";
#if defined(__aarch64__)
const char* const kArchName = "aarch64";
#else
const char* const kArchName = "x86_64";
#endif
const bool kAgentOnlyBesideExecutable = false;
const char kPathSeparator = '/';

std::string signal_name(int signal) {
  // The library leaves out the prefix: 9 gives "KILL", returned as "SIGKILL"; an unknown number
  // gives null.
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : std::string();
}

}  // namespace zelvane::platform
