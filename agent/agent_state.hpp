#pragma once

// The pairing the agent remembers between runs, kept in state.json inside the config folder.

#include <filesystem>
#include <optional>
#include <string>

#include "result.hpp"
#include "shared_folder.hpp"

namespace zelvane::agent {

struct AgentState {
  std::string api_base;      // normalised service URL, no trailing slash
  std::string device_id;     // the service's name for this computer
  std::string device_token;  // secret; never printed or logged
  std::string root_dir;      // absolute, canonical shared folder
  // Which folder root_dir named when it was chosen; absent in files written before it was kept.
  std::optional<FolderIdentity> root_identity;

  bool operator==(const AgentState&) const = default;
};

// nullopt: the computer is not paired (no state file). Error: the file exists but is unusable.
Result<std::optional<AgentState>> load_state(const std::filesystem::path& config_dir);

// Creates the config folder if needed and replaces state.json atomically with mode 0600.
Result<void> save_state(const std::filesystem::path& config_dir, const AgentState& state);

}  // namespace zelvane::agent
