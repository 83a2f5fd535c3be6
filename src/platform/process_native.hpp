#pragma once

// What the process layer's shared part (process_common.cpp) asks of each
// system's own file (process_posix.cpp, process_win32.cpp). Not for use
// outside the platform layer.

#include <cstdint>
#include <string>

#include "platform/process.hpp"

namespace zelvane::platform::native {

// Ends at once a run that RunningCalls holds, with everything it started: its
// process group on POSIX, its job object on Windows.
void end_run(std::intptr_t run);

// How a process that ended without an exit code reads: on POSIX
// "signal: N (NAME)" with " (core dumped)" when the system says so; Windows
// has no signals, so there it is "exit status unknown".
std::string describe_end_without_code(const ExitStatus& status);

}  // namespace zelvane::platform::native
