#pragma once

// The page's commands run here, one at a time in arrival order, so a command
// that takes seconds (a worker start waits up to 12 s) never stalls the window.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zelvane::shell {

class CommandThread {
 public:
  CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;
  // Joins: only safe once no job can still be running. The application never
  // destroys its instance; it ends the process instead.
  ~CommandThread() = default;

  // Queues `job` behind every job submitted before it. Ignored once closed.
  void submit(std::function<void()> job);

  // Drops the queued jobs and refuses new ones; a running job goes on.
  void close();

  // Whether no job is running or queued.
  bool idle() const;

 private:
  void run(std::stop_token stop);

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  bool job_running_ = false;
  bool closed_ = false;
  std::jthread thread_;  // last: it starts once the members above exist
};

}  // namespace zelvane::shell
