#include "platform/names.hpp"

namespace zelvane::platform {

const char* const kAgentExecutableName = "agent";
const char* const kOsName = "linux";
#if defined(__aarch64__)
const char* const kArchName = "aarch64";
#else
const char* const kArchName = "x86_64";
#endif
const char kPathSeparator = '/';

}  // namespace zelvane::platform
