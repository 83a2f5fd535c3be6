#pragma once

// File-system and environment services. Paths are byte strings (UTF-8 where
// the system allows anything else, the bytes are kept as they are). On Windows
// a name that is not valid Unicode (a lone UTF-16 surrogate) comes back as bytes
// that are not valid UTF-8 and still round-trip through these functions.

#include <optional>
#include <string>
#include <vector>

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

// What, seen from the file itself, keeps `path` from being run as a program.
enum class ProgramFileProblem {
  kNone,      // nothing the file shows; the system's own error says more
  kMissing,   // nothing there, or a link to nothing
  kLinkLoop,  // symbolic links that lead round in a circle
  kFolder,
  kNotAFile,       // a FIFO, a socket, a device
  kNotExecutable,  // no permission to run it
  kNotAProgram,    // neither a program of this system nor a script with "#!"
};
ProgramFileProblem program_file_problem(const std::string& path);

// A symbolic link on the way to `path` (the path itself, or a link it leads
// to) that a user other than this one owns, if there is one. The kernel
// follows such a link in a shared sticky folder only for its owner; the
// preferences follow one nowhere. Nothing on systems without such links.
std::optional<std::string> link_owned_by_another_user(const std::string& path);

// Makes every per-user folder variable (XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR) name a folder this user can use, before
// anything reads them: one that names something else (a file, a relative
// path, another user's folder) is dropped for the usual default, or for a
// private folder when that is no better. Returns one sentence per change, for
// the log. Nothing to do on systems without them.
std::vector<std::string> settle_user_folders();

}  // namespace zelvane::platform
