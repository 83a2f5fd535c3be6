/*
 * Keeps folders by identity instead of path: refresh() stats each path and adds what it finds to
 * the set that holds() searches.
 */
#include "private_folders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "program_folders.hpp"

namespace zelvane::agent {

PrivateFolders::PrivateFolders(std::vector<std::string> paths) : paths_(std::move(paths)) {
  refresh();
}

void PrivateFolders::refresh() {
  for (const std::string& path : paths_) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    const FolderIdentity found = identity_of(info);
    // Checked before the eviction below, so a folder found again at each refresh neither fills a
    // second place nor pushes an older one out.
    if (holds(found)) continue;
    if (known_.size() == kMaxKnown) known_.erase(known_.begin());
    known_.push_back(found);
  }
}

bool PrivateFolders::holds(const FolderIdentity& folder) const {
  return std::find(known_.begin(), known_.end(), folder) != known_.end();
}

PrivateFolders zelvane_private_folders(const std::string& config_dir) {
  return PrivateFolders({config_dir, service_data_folder().value_or("")});
}

}  // namespace zelvane::agent
