#include "shell/command_thread.hpp"

namespace zelvane::shell {

CommandThread::CommandThread() : thread_([this](std::stop_token stop) { run(stop); }) {}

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

void CommandThread::run(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      job_running_ = false;
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      job_running_ = true;
    }
    job();
  }
}

}  // namespace zelvane::shell
