#pragma once

// Names that differ between operating systems: those that build the places
// where the agent executable is looked for, and the names of signals.

#include <string>

namespace zelvane::platform {

// File name of the agent executable ("agent", or "agent.exe" on Windows).
extern const char* const kAgentExecutableName;
// Operating-system part of the platform folder names ("linux", "windows").
extern const char* const kOsName;
// Processor the program was built for ("x86_64", "aarch64").
extern const char* const kArchName;
// Separator placed between path components.
extern const char kPathSeparator;
// Whether the agent is looked for beside the executable only. On Windows the
// working folder, and any path compiled in (which resolves against whatever
// drive is current), may be a folder other programs can write to, so an agent
// planted there would be run.
extern const bool kAgentOnlyBesideExecutable;

// "SIGKILL" for 9 and so on; empty when the system has no name for it.
std::string signal_name(int signal);

}  // namespace zelvane::platform
