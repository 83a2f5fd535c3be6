/*
 * Runs submitted jobs one after another on its own thread; mutex_ guards the queue and the flags,
 * and wake_ ends the wait in run() when a job or the end arrives.
 */
#include "shell/command_thread.hpp"

namespace zelvane::shell {

CommandThread::CommandThread() : thread_([this] { run(); }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CommandThread::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void CommandThread::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

bool CommandThread::idle() const {
  std::lock_guard lock(mutex_);
  return !job_running_ && queue_.empty();
}

void CommandThread::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      job_running_ = false;
      wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;  // ending, with nothing left to run
      job = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so idle() cannot see an empty queue while a job is
      // about to start.
      job_running_ = true;
    }
    job();
  }
}

}  // namespace zelvane::shell
