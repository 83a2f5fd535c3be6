/*
 * Fits a platform child process to the WorkerProcess interface, so that code holding a
 * WorkerProcess can drive a real process without knowing the platform type.
 */
#pragma once

// The worker as a real child process.

#include <memory>

#include "agent_client/worker_process.hpp"
#include "platform/process.hpp"

namespace zelvane {

class ChildWorkerProcess : public WorkerProcess {
 public:
  explicit ChildWorkerProcess(platform::ChildProcess child) : child_(std::move(child)) {}

  int id() const override;
  Result<std::optional<platform::ExitStatus>> poll_exit() override;
  Result<platform::ExitStatus> wait() override;
  Result<std::optional<platform::ExitStatus>> wait_for(std::chrono::milliseconds limit) override;
  Result<platform::EndWatch> watch_end() const override;
  Result<bool> is_paused() const override;
  void signal_tree(platform::TreeSignal signal) override;
  Result<void> kill() override;
  void kill_descendants() override;

 private:
  // The whole state of the object: each override acts on this one handle, which lives exactly as
  // long as the wrapper.
  platform::ChildProcess child_;
};

// `child` as a worker the supervisor can own.
std::unique_ptr<WorkerProcess> make_child_worker(platform::ChildProcess child);

}  // namespace zelvane
