#pragma once

// Where the service keeps its database: zelvane-service in the user's data folder
// (program_folders.hpp: $XDG_DATA_HOME when absolute, else ~/.local/share, the home folder found
// even without HOME).

#include <string>

#include "result.hpp"

namespace zelvane::service {

// The database file's path; its folder is created (private to the user) if needed. The error is
// the sentence to print before refusing to start.
Result<std::string> database_path();

}  // namespace zelvane::service
