#include "platform/names.hpp"

namespace zelvane::platform {

const char* const kAgentExecutableName = "agent.exe";
const char* const kOsName = "windows";
#if defined(__aarch64__) || defined(_M_ARM64)
const char* const kArchName = "aarch64";
#else
const char* const kArchName = "x86_64";
#endif
const bool kAgentOnlyBesideExecutable = true;
const char kPathSeparator = '\\';

std::string signal_name(int) {
  // No process here ends by a signal.
  return {};
}

}  // namespace zelvane::platform
