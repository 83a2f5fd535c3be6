/*
 * Passes each call on to the owned platform process and returns its result unchanged, with no
 * locking, retry or error text added here.
 */
#include "agent_client/child_worker_process.hpp"

namespace zelvane {

int ChildWorkerProcess::id() const {
  return child_.id();
}

Result<std::optional<platform::ExitStatus>> ChildWorkerProcess::poll_exit() {
  return child_.poll_exit();
}

Result<platform::ExitStatus> ChildWorkerProcess::wait() {
  return child_.wait();
}

Result<std::optional<platform::ExitStatus>> ChildWorkerProcess::wait_for(
    std::chrono::milliseconds limit) {
  return child_.wait_for(limit);
}

Result<platform::EndWatch> ChildWorkerProcess::watch_end() const {
  return child_.watch_end();
}

Result<bool> ChildWorkerProcess::is_paused() const {
  return child_.is_paused();
}

// No result comes back; a caller that needs to know whether the worker ended has to use poll_exit,
// wait or wait_for.
void ChildWorkerProcess::signal_tree(platform::TreeSignal signal) {
  child_.signal_tree(signal);
}

Result<void> ChildWorkerProcess::kill() {
  return child_.kill();
}

void ChildWorkerProcess::kill_descendants() {
  child_.kill_descendants();
}

// The child is moved into the new object, whose only owner is the returned pointer.
std::unique_ptr<WorkerProcess> make_child_worker(platform::ChildProcess child) {
  return std::make_unique<ChildWorkerProcess>(std::move(child));
}

}  // namespace zelvane
