#pragma once

// The folders the agent never shares, wherever they sit inside the shared folder: its own config
// folder (this computer's key) and the pairing service's data folder (the service's signing key).
// Sharing the home folder with hidden files shown would otherwise offer both to the browser. They
// are known by device and inode, not by path, so a link to them, a rename or another spelling of
// their path leads nowhere either.

#include <string>
#include <vector>

#include "folder_identity.hpp"

namespace zelvane::agent {

class PrivateFolders {
 public:
  // The folders at `paths` (absent ones are looked for again at each refresh).
  explicit PrivateFolders(std::vector<std::string> paths);

  // Looks at the paths again: a folder made there since is known from now on, and one that was
  // known stays known (renamed away, it still holds its keys), up to kMaxKnown of them.
  void refresh();

  bool holds(const FolderIdentity& folder) const;

  static constexpr std::size_t kMaxKnown = 16;

 private:
  std::vector<std::string> paths_;
  std::vector<FolderIdentity> known_;  // oldest first
};

// The agent's config folder `config_dir` and this user's service data folder (program_folders.hpp).
PrivateFolders zelvane_private_folders(const std::string& config_dir);

}  // namespace zelvane::agent
