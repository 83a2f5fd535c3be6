#pragma once

// Where the service keeps its database: $XDG_DATA_HOME/zelvane-service when that variable holds an
// absolute path, otherwise $HOME/.local/share/zelvane-service.

#include <string>

#include "result.hpp"

namespace zelvane::service {

// The database file's path; its folder is created (private to the user) if needed. The error is
// the sentence to print before refusing to start.
Result<std::string> database_path();

}  // namespace zelvane::service
