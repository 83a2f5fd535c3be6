#pragma once

// How a running worker makes itself known to `status`: it holds a write lock on worker.lock for its
// whole life and keeps runtime.json current. The kernel drops the lock when the process ends, so a
// worker that crashed or was killed can never be mistaken for a live one, whatever its pid became.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "result.hpp"

namespace zelvane::agent {

struct LiveStatus {
  bool connected = false;     // the service has welcomed this worker
  bool ws_connected = false;  // the WebSocket to the service is open
  std::optional<std::string> last_error;
};

// The lock that marks the one live worker. Move-only; releasing it (destruction) ends the claim.
class WorkerLock {
 public:
  // Takes the lock without waiting; an error when another process holds it or the file fails.
  static Result<WorkerLock> try_acquire(const std::filesystem::path& config_dir);

  WorkerLock(WorkerLock&& other) noexcept;
  WorkerLock& operator=(WorkerLock&& other) noexcept;
  WorkerLock(const WorkerLock&) = delete;
  WorkerLock& operator=(const WorkerLock&) = delete;
  ~WorkerLock();

 private:
  explicit WorkerLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The pid of the process holding the worker lock, or nullopt when no worker is alive or its pid
// cannot be known: a holder in another PID namespace reads as 0, an open-file-description lock as
// -1, and neither may ever be signalled (kill(0) and kill(-1) reach whole process groups).
std::optional<pid_t> live_worker_pid(const std::filesystem::path& config_dir);

// Records the worker's live fields in runtime.json, tagged with the writer's pid.
Result<void> publish_live_status(const std::filesystem::path& config_dir, const LiveStatus& status);

// The live fields as `status` must report them: all down unless runtime.json was written by the
// process that holds the worker lock right now.
LiveStatus read_live_status(const std::filesystem::path& config_dir);

}  // namespace zelvane::agent
