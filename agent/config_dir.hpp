#pragma once

// Where the agent keeps its files: zelvane-agent in the user's config folder (program_folders.hpp:
// $XDG_CONFIG_HOME when absolute, else ~/.config, the home folder found even without HOME).

#include <filesystem>

#include "result.hpp"

namespace zelvane::agent {

// Names the agent's folder without creating it; fails only when no home folder is known.
Result<std::filesystem::path> agent_config_dir();

// Creates `dir` and its parents if needed; a folder the agent creates is private (0700).
Result<void> ensure_private_dir(const std::filesystem::path& dir);

inline constexpr const char* kStateFileName = "state.json";
inline constexpr const char* kRuntimeFileName = "runtime.json";
inline constexpr const char* kStatusFileName = "status.json";
inline constexpr const char* kWorkerLockName = "worker.lock";

}  // namespace zelvane::agent
