#pragma once

// Small files the programs keep for themselves (preferences, the agent's
// state): read with a size limit, never blocking on something that is not a
// file, and replaced whole so that a crash or a power cut leaves the old or
// the new content, never a mix. Paths are UTF-8 byte strings.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace zelvane::platform {

enum class LinkPolicy {
  kFollow,  // a symbolic link is read through
  kRefuse,  // a symbolic link is an error
};

// The whole content of the regular file at `path`, or nothing when no file is
// there. A FIFO, a device or a folder is refused without waiting on it, as is
// a file larger than `max_bytes`. Error: the system's error text,
// kNotRegularFile, or "larger than N bytes".
Result<std::optional<std::string>> read_small_file(const std::string& path, size_t max_bytes,
                                                   LinkPolicy links);

inline constexpr const char* kNotRegularFile = "not a regular file";

enum class NewFileMode {
  kUserDefault,  // as the user's umask (Windows: the folder's) allows
  kPrivate,      // readable and writable by the user only
  // Readable and writable by the user only whatever was there before, and never written through
  // a link: a symbolic link at the path is itself replaced and what it names is left alone. For
  // the files a program keeps secrets in, in a folder of its own, where a link planted in their
  // place would send a secret to a file others can read, or overwrite one of the user's files.
  kPrivateOwnFile,
};

// Replaces the content of `path` with `bytes`: written to a temporary file in
// the same folder, flushed, renamed over the old file, the folder flushed.
// A symbolic link at `path` stays a link: the file it names is replaced in its
// own folder (except with kPrivateOwnFile, see above). An existing file keeps
// its permissions (kPrivateOwnFile: always private), and one whose write
// permission is off keeps its content (the error is the system's "permission
// denied" text). Error: the system's error text.
Result<void> replace_file_atomically(const std::string& path, std::string_view bytes,
                                     NewFileMode mode);

// A replacement of a private file (as kPrivateOwnFile) whose content is known only later, made in
// two steps so that a file system that is full, read-only or over its quota says so before
// anything depends on the new content: reserve() creates the temporary file beside `path` and
// writes and flushes `size` bytes into it; commit() writes the content over them (at most `size`
// bytes, so no new room is needed), flushes it and renames it over `path`, as
// replace_file_atomically does. Dropped without a commit, it removes its temporary file; one that
// a killed process left is a temporary as remove_stale_temporaries knows them. Move-only.
class ReservedReplacement {
 public:
  // Error: the system's error text.
  static Result<ReservedReplacement> reserve(const std::string& path, size_t size);
  ReservedReplacement(ReservedReplacement&&) noexcept;
  ReservedReplacement& operator=(ReservedReplacement&&) noexcept;
  ~ReservedReplacement();

  // Once only. Error: the system's error text, or "larger than the N bytes reserved"; either way
  // the old file stays as it was.
  Result<void> commit(std::string_view bytes);

 private:
  struct Held;
  explicit ReservedReplacement(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// Removes the temporary files that replacements of `path` interrupted by a
// crash left in its folder. Only files older than `min_age` (a minute unless
// said otherwise) are touched, so a save in progress in another process is
// never disturbed; a caller that alone ever writes `path` may pass zero.
void remove_stale_temporaries(const std::string& path,
                              std::chrono::seconds min_age = std::chrono::seconds(60));

}  // namespace zelvane::platform
