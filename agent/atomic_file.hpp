#pragma once

// Whole-file reads and crash-safe replacement of small private files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace zelvane::agent {

// Replaces `target` so that readers see the old or the new content, never a mix. The new file has
// mode 0600 and is written in the target's folder, which must exist. Errors name the file.
Result<void> write_private_file_atomically(const std::filesystem::path& target,
                                           std::string_view content);

// Reads a whole small file; nullopt when it does not exist. Other failures name the file.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file);

}  // namespace zelvane::agent
