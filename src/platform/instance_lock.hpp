#pragma once

// One running application per user: a lock on a file in the configuration
// folder, held for the life of the process and dropped by the system however
// the process ends.

#include <string>

#include "result.hpp"

namespace zelvane::platform {

class InstanceLock {
 public:
  // Takes the lock on `path` (the file is created when missing). Error: the
  // system's error text; kHeldElsewhere when another process holds it.
  static Result<InstanceLock> acquire(const std::string& path);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  static constexpr const char* kHeldElsewhere = "held by another process";

 private:
  explicit InstanceLock(long long handle) : handle_(handle) {}
  long long handle_ = -1;  // a file descriptor, or a file handle on Windows
};

}  // namespace zelvane::platform
