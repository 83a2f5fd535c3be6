#pragma once

// Where the agent keeps its files: zelvane-agent in the user's config folder (program_folders.hpp:
// $XDG_CONFIG_HOME when absolute, else ~/.config, the home folder found even without HOME).

#include <filesystem>

#include "result.hpp"

namespace zelvane::agent {

// Names the agent's folder without creating it; fails only when no home folder is known.
Result<std::filesystem::path> agent_config_dir();

// Makes `dir` and the folders missing above it (0700), and checks that it is this user's alone
// (private_folder.hpp): whoever else could change it could swap the pairing. The error is the
// user's sentence, and nothing in the folder has been read or written.
Result<void> prepare_config_dir(const std::filesystem::path& dir);

// The same checks on a folder about to be read, making nothing; a folder that is not there
// passes (nothing is paired yet).
Result<void> check_config_dir(const std::filesystem::path& dir);

inline constexpr const char* kStateFileName = "state.json";
inline constexpr const char* kRuntimeFileName = "runtime.json";
inline constexpr const char* kStatusFileName = "status.json";
inline constexpr const char* kWorkerLockName = "worker.lock";

}  // namespace zelvane::agent
