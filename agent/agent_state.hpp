#pragma once

// The pairing the agent remembers between runs, kept in state.json inside the config folder.

#include <filesystem>
#include <optional>
#include <string>

#include "files.hpp"
#include "result.hpp"
#include "shared_folder.hpp"

namespace zelvane::agent {

struct AgentState {
  std::string api_base;   // normalised service URL, no trailing slash
  std::string device_id;  // the service's name for this computer
  // The seed of this computer's signing key (hex): the secret it proves itself with; never sent,
  // printed or logged. Empty in a pairing made before keys were exchanged: see needs_new_pairing.
  std::string device_key;
  std::string service_key;  // the service's public key, pinned at pairing (hex)
  // The IP address that answered the pairing at api_base's name, the only one the worker and its
  // transfers connect to; empty for an https service (its certificate names it) and in files
  // written before it was kept (the name is then resolved at each connection).
  std::string service_address;
  // Only in a pairing made before keys were exchanged: the bearer token it was, kept as it was
  // found so that set-root loses nothing; never sent again.
  std::string legacy_token;
  std::string root_dir;  // absolute, canonical shared folder
  // Which folder root_dir named when it was chosen; absent in files written before it was kept.
  std::optional<FolderIdentity> root_identity;

  bool operator==(const AgentState&) const = default;
  // A pairing from before keys were exchanged cannot prove the service is the one it paired
  // with; the worker connects with none of it, and says to pair again.
  bool needs_new_pairing() const { return device_key.empty() || service_key.empty(); }
};

// nullopt: the computer is not paired (no state file). Error: the file exists but is unusable, or
// it or its folder is not this user's alone (then it is not read at all).
Result<std::optional<AgentState>> load_state(const std::filesystem::path& config_dir);

// Creates the config folder if needed and replaces state.json atomically with mode 0600.
Result<void> save_state(const std::filesystem::path& config_dir, const AgentState& state);

// A state.json whose room was taken before its pairing was known (see reserve_state).
class ReservedState {
 public:
  // Puts `state` in place; the error is the user's sentence, and the old file is left as it was.
  Result<void> save(const AgentState& state);

 private:
  friend Result<ReservedState> reserve_state(const std::filesystem::path&, AgentState);
  ReservedState(std::filesystem::path file, platform::ReservedReplacement replacement)
      : file_(std::move(file)), replacement_(std::move(replacement)) {}
  std::filesystem::path file_;
  platform::ReservedReplacement replacement_;
};

// Makes the config folder if needed and writes (flushed) as many bytes as `draft` will take once
// the service has named the device and its own key, so that a full, read-only or quota-limited
// folder fails before a pair code is spent. Dropped without save(), nothing stays behind.
Result<ReservedState> reserve_state(const std::filesystem::path& config_dir, AgentState draft);

}  // namespace zelvane::agent
