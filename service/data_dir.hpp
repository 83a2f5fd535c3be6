#pragma once

// Where the service keeps its database: zelvane-service in the user's data folder
// (program_folders.hpp: $XDG_DATA_HOME when absolute, else ~/.local/share, the home folder found
// even without HOME).

#include <string>

#include "result.hpp"

namespace zelvane::service {

// The database file's path. Its folder is created (0700, with the folders missing above it) if
// needed, and it, the database and its journal files are checked to be this user's alone
// (private_folder.hpp): a database someone else could change could hold their signing key. The
// error is the sentence to print before refusing to start; nothing has been read or written then.
Result<std::string> database_path();

}  // namespace zelvane::service
