#include "platform/names.hpp"

namespace zelvane::platform {

const char* const kAgentExecutableName = "agent.exe";
const char* const kOsName = "windows";
#if defined(__aarch64__) || defined(_M_ARM64)
const char* const kArchName = "aarch64";
#else
const char* const kArchName = "x86_64";
#endif
const char kPathSeparator = '\\';

}  // namespace zelvane::platform
