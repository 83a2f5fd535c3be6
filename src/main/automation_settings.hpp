#pragma once

// What a driven window (--automation) may shorten so the end-to-end tests do
// not pay the application's real waits. Read only under --automation, so a
// user's environment never changes how the application behaves.

#include <chrono>
#include <string_view>

#include "main/command_line.hpp"
#include "result.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

// Names the health wait limit in milliseconds, 1 to the usual limit.
inline constexpr const char* kHealthWaitVariable = "ZELVANE_AUTOMATION_HEALTH_WAIT_MS";

// The limit `value` names. Error: why it is not one (for the log).
Result<std::chrono::milliseconds> read_health_wait_limit(std::string_view value);

// The supervisor's settings for this run: the defaults, with what
// kHealthWaitVariable names when the window is driven. A value that is not a
// limit is logged and ignored.
SupervisorSettings supervisor_settings_for(const CommandLine& command_line);

}  // namespace zelvane
