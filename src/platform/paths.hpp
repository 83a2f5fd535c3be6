#pragma once

// File-system and environment services. Paths are byte strings (UTF-8 where
// the system allows anything else, the bytes are kept as they are). On Windows
// a name that is not valid Unicode (a lone UTF-16 surrogate) comes back as bytes
// that are not valid UTF-8 and still round-trip through these functions.

#include <optional>
#include <string>

#include "result.hpp"

namespace zelvane::platform {

// Full path of the running executable. Error: the system's error text.
Result<std::string> current_executable_path();

// The process's working directory, or nothing when the system cannot tell.
std::optional<std::string> current_directory();

// The raw bytes of an environment variable, or nothing when it is unset.
std::optional<std::string> environment_variable(const char* name);

// The per-user folder for application settings: $XDG_CONFIG_HOME when it is set
// and absolute, else $HOME/.config; nothing when neither can be determined.
std::optional<std::string> user_config_directory();

// Whether any file-system entry exists at `path`, links followed.
bool path_exists(const std::string& path);

// Creates `path` and every missing parent. An existing directory is success.
Result<void> create_directories(const std::string& path);

// The part of `path` before its last separator, or nothing when it has none.
std::optional<std::string> parent_directory(const std::string& path);

}  // namespace zelvane::platform
