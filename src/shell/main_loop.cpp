#include "shell/main_loop.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace zelvane::shell {

namespace {

// One queue drained by one idle source keeps the hand-over order exact: a
// command's events always reach the page before its result.
std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;

std::function<void()> next_task() {
  std::lock_guard lock(queue_mutex);
  if (queue.empty()) {
    drain_scheduled = false;
    return {};
  }
  auto task = std::move(queue.front());
  queue.pop_front();
  return task;
}

gboolean drain_queue(gpointer) {
  while (auto task = next_task())
    task();
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_on_main_loop(std::function<void()> task) {
  std::lock_guard lock(queue_mutex);
  queue.push_back(std::move(task));
  if (!drain_scheduled) {
    drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, nullptr, nullptr);
  }
}

}  // namespace zelvane::shell
