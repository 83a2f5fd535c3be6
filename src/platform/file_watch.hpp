#pragma once

// Being told when a file changes instead of looking at it on a clock: a watch
// on the file's folder (inotify on Linux, a change notification on Windows),
// so a file that is created, replaced by a rename, written or removed is
// noticed, and one that does not exist yet can be waited for.

#include <string>

#include "platform/wait.hpp"
#include "result.hpp"

namespace zelvane::platform {

class FileWatch {
 public:
  // Watches `path` (absolute). Its folder must exist. Error: the system's
  // error text.
  static Result<FileWatch> create(const std::string& path);

  FileWatch(FileWatch&& other) noexcept;
  FileWatch& operator=(FileWatch&& other) noexcept;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch();

  // Ready (see wait_for_any) when something happened in the file's folder.
  WaitHandle handle() const { return {native_}; }

  // Once the handle was ready: takes in what happened, so the handle is quiet
  // until the next change. Whether the file may have changed (false: only
  // other files did, where the system tells them apart). Error: the watch has
  // ended (its folder was removed or moved away), or the system's error text;
  // a new watch is then needed.
  Result<bool> take_changes();

 private:
  FileWatch(std::intptr_t native, std::string name) : native_(native), name_(std::move(name)) {}
  std::intptr_t native_ = -1;
  std::string name_;  // the file's own name, without its folder
};

inline constexpr const char* kWatchEnded = "the watched folder went away";

}  // namespace zelvane::platform
