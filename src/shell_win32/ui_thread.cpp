#include "shell_win32/ui_thread.hpp"

#include <deque>
#include <mutex>

#include "logging/log.hpp"

namespace zelvane::shell_win32 {

namespace {

struct TaskQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  HWND window = nullptr;
  bool detached = false;
};

TaskQueue& queue() {
  static auto* tasks = new TaskQueue();  // used until the process ends
  return *tasks;
}

}  // namespace

void attach_ui_thread(HWND window) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.window = window;
  for (size_t i = 0; i < q.tasks.size(); ++i)
    ::PostMessageW(window, kRunTaskMessage, 0, 0);
}

void detach_ui_thread() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.detached = true;
  q.tasks.clear();
}

void run_next_ui_task() {
  std::function<void()> task;
  {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    if (q.tasks.empty()) return;
    task = std::move(q.tasks.front());
    q.tasks.pop_front();
  }
  task();
}

}  // namespace zelvane::shell_win32

namespace zelvane::shell {

void run_on_ui_thread(std::function<void()> task) {
  auto& q = shell_win32::queue();
  std::lock_guard lock(q.mutex);
  if (q.detached) return;
  q.tasks.push_back(std::move(task));
  // One message per task, so the queue and the messages stay in step.
  if (q.window != nullptr && !::PostMessageW(q.window, shell_win32::kRunTaskMessage, 0, 0))
    log::warning("a task for the window could not be posted; it runs with the next one");
}

}  // namespace zelvane::shell
