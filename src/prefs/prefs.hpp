#pragma once

// The user's two lasting wishes, kept in "desktop-supervisor-prefs.json".

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

inline constexpr const char* kApplicationId = "com.quorlin.zelvane";
inline constexpr const char* kPrefsFileName = "desktop-supervisor-prefs.json";

struct SupervisorPrefs {
  std::string desired_state;
  bool keep_alive_on_exit = true;
};

// Where the file lives: the user's settings folder joined with the application
// id, else the working directory, else ".". Creates the folder (a failure is
// left for the save to report) and stores the path in the supervisor.
std::string locate_prefs_file(AgentSupervisor& supervisor);

// A copy of the stored path; nothing when absent or its lock is poisoned.
std::optional<std::string> prefs_path(AgentSupervisor& supervisor);

// Reads the file strictly (object or two-element array form). Nothing when the
// file is absent, unreadable, not UTF-8 or not a valid record.
std::optional<SupervisorPrefs> load_prefs(AgentSupervisor& supervisor);

// Reads prefs from file content; exposed for the format's own tests.
Result<SupervisorPrefs> parse_prefs(std::string_view text);

// The exact four-line text written to the file, no trailing line break.
std::string format_prefs(const SupervisorPrefs& prefs);

// Writes the desired state in memory and the keep-alive flag to the file.
// Error: "failed to create prefs directory: …", "failed to write prefs: …" or
// the poisoned-lock text.
Result<void> save_prefs(AgentSupervisor& supervisor);

// Records the user's wish ("connected" or "disconnected") and saves it; a
// failed save is ignored.
void set_desired_state(AgentSupervisor& supervisor, std::string_view desired);

}  // namespace zelvane
