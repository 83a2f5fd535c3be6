#pragma once

// The agent's long-running worker, as the supervisor sees it: what it asks of
// the process it owns. The real one is a child process (child_worker_process);
// the supervisor's logic can also run against one kept in memory.

#include <chrono>
#include <optional>

#include "platform/process.hpp"
#include "platform/wait.hpp"
#include "result.hpp"

namespace zelvane {

// Each call means what the same call of platform::ChildProcess means.
class WorkerProcess {
 public:
  virtual ~WorkerProcess() = default;

  virtual int id() const = 0;
  // Nothing while it runs, its status once it has ended.
  virtual Result<std::optional<platform::ExitStatus>> poll_exit() = 0;
  // Blocks until it has ended.
  virtual Result<platform::ExitStatus> wait() = 0;
  // Blocks until it has ended or `limit` has passed.
  virtual Result<std::optional<platform::ExitStatus>> wait_for(std::chrono::milliseconds limit) = 0;
  // Something another thread can wait on for its end. Error: none can be made;
  // the end is then looked for every period.
  virtual Result<platform::EndWatch> watch_end() const = 0;
  // Whether it is held still by the system (stopped by a signal).
  virtual Result<bool> is_paused() const = 0;
  // To it and everything it started.
  virtual void signal_tree(platform::TreeSignal signal) = 0;
  // Ends it at once; one that has already ended counts as ended.
  virtual Result<void> kill() = 0;
  // Ends whatever it started that still runs; it is not touched itself.
  virtual void kill_descendants() = 0;
};

}  // namespace zelvane
