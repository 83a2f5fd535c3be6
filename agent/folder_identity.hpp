#pragma once

// Which folder (or file) a path named: device and inode. A folder swapped in at the same path later
// has another identity.

#include <sys/stat.h>

#include <cstdint>

namespace zelvane::agent {

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

inline FolderIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace zelvane::agent
