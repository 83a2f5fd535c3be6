// GTK's side of shell::run_on_ui_thread (shell/ui_thread.hpp): tasks handed
// to the GTK main loop.

#include "shell/ui_thread.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace zelvane::shell_gtk {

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

}  // namespace zelvane::shell_gtk

namespace zelvane::shell {

void run_on_ui_thread(std::function<void()> task) {
  std::lock_guard lock(shell_gtk::queue_mutex);
  shell_gtk::queue.push_back(std::move(task));
  if (!shell_gtk::drain_scheduled) {
    shell_gtk::drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, shell_gtk::drain_queue, nullptr, nullptr);
  }
}

}  // namespace zelvane::shell
