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

// The whole content of a file. Error: the system's error text.
Result<std::string> read_whole_file(const std::string& path);

// Replaces the file's content with `bytes` so that a reader sees either the old
// or the new content, never a mix. A file whose permissions forbid writing keeps
// its content and the save fails with the system's "permission denied" text.
Result<void> replace_file_atomically(const std::string& path, const std::string& bytes);

// The part of `path` before its last separator, or nothing when it has none.
std::optional<std::string> parent_directory(const std::string& path);

}  // namespace zelvane::platform
