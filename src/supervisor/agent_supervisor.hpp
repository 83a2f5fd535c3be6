#pragma once

// The single object that owns the agent's worker process and the connection
// status. Everything the application knows about the connection lives here.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "result.hpp"
#include "supervisor/app_handle.hpp"
#include "supervisor/connection_status.hpp"
#include "supervisor/guarded.hpp"

namespace zelvane {

using namespace std::chrono_literals;

inline constexpr const char* kLockPoisoned = "agent supervisor lock poisoned";
inline constexpr const char* kConnectionStatusEvent = "connection-status";

// The root of the development tree this binary was built from.
std::string default_dev_tree_root();

// Durations and places the supervisor works with. Tests shorten the durations
// and point the agent search elsewhere; the application uses the defaults.
struct SupervisorSettings {
  std::chrono::milliseconds health_wait_limit = 12s;
  std::chrono::milliseconds health_poll_pause = 300ms;
  std::chrono::milliseconds stop_grace = 4s;
  std::chrono::milliseconds stop_check_pause = 120ms;
  std::chrono::milliseconds monitor_period = 400ms;

  // Root of the development tree, searched for an agent built there; empty:
  // none (installed builds).
  std::string dev_tree_root = default_dev_tree_root();
  // Stand-ins for the running executable's path and the working directory.
  std::optional<std::string> executable_path;
  std::optional<std::string> working_directory;
};

class AgentSupervisor {
 public:
  explicit AgentSupervisor(SupervisorSettings settings = {});

  // Lock order: worker_process, then current_status. agent_path and
  // prefs_file_path are never held together with any other lock.
  Guarded<std::optional<platform::ChildProcess>> worker_process;
  Guarded<ConnectionStatusV2> current_status;
  Guarded<std::optional<std::string>> agent_path;
  Guarded<std::optional<std::string>> prefs_file_path;

  // Read and written without a lock. keep_alive_on_exit mirrors the record's
  // "keepAliveOnExit" so the exit path can read it without the status lock.
  std::atomic<bool> keep_alive_on_exit{true};
  std::atomic<bool> exiting{false};

  const SupervisorSettings settings;
};

// A copy of the current status, taken under the status lock.
Result<ConnectionStatusV2> snapshot_status(AgentSupervisor& supervisor);

// Applies `change` to the current status under the status lock and returns the
// snapshot taken in that same critical section; nothing when the lock is
// poisoned (the change is then skipped).
template <class Change>
std::optional<ConnectionStatusV2> change_status(AgentSupervisor& supervisor, Change change) {
  auto status = supervisor.current_status.lock();
  if (status.poisoned()) return std::nullopt;
  change(*status);
  return *status;
}

// Sends `snapshot` to the page as "connection-status". Never call it while
// holding the status lock.
void publish_status(AppHandle& app, const ConnectionStatusV2& snapshot);

// Whether the worker this application started is still alive. Takes the worker
// lock; an ended worker's record is dropped without telling anyone.
Result<bool> worker_is_running(AgentSupervisor& supervisor);

// The same check for a caller that already holds the worker lock.
Result<bool> recorded_worker_is_running(std::optional<platform::ChildProcess>& worker);

}  // namespace zelvane
