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
  ~CommandThread();

  // Queues `job` behind every job submitted before it. Ignored once closed.
  void submit(std::function<void()> job);

  // Drops the queued jobs and refuses new ones; a running job goes on.
  void close();

  // Whether no job is running or queued.
  bool idle() const;

 private:
  void run();

  mutable std::mutex mutex_;
  // A plain condition variable and a flag, not a stop-token wait: with
  // libstdc++ 12 on Windows, ending a stop-token wait can miss its wake-up.
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool job_running_ = false;
  bool closed_ = false;
  bool ending_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace zelvane::shell
