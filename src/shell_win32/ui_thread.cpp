/*
 * Runs tasks handed over from other threads on the window thread, in the order they came. A task
 * goes into one locked queue and a message is posted for it; the window procedure answers each
 * message by running the task at the front. Until there is a window, tasks only gather in the
 * queue, and attaching posts the messages they lack.
 */
#include "shell_win32/ui_thread.hpp"

#include <deque>
#include <mutex>

#include "app_identity.hpp"
#include "logging/log.hpp"
#include "shell_win32/hresult_text.hpp"

namespace zelvane::shell_win32 {

namespace {

// The window message that carries one task.
constexpr UINT kRunTaskMessage = WM_APP + 1;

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

void run_next_task() {
  std::function<void()> task;
  {
    // The lock ends before the task runs: a task may itself call run_on_ui_thread, which takes the
    // same mutex and would deadlock.
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    // Detaching empties the queue but not the messages already posted, so a message may find
    // nothing.
    if (q.tasks.empty()) return;
    task = std::move(q.tasks.front());
    q.tasks.pop_front();
  }
  task();
}

LRESULT CALLBACK task_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunTaskMessage) return ::DefWindowProcW(window, message, wparam, lparam);
  run_next_task();
  return 0;
}

}  // namespace

Result<void> attach_ui_thread() {
  const std::wstring class_name = identity::kApplicationIdWide + std::wstring(L".tasks");
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = task_window_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  if (::RegisterClassExW(&window_class) == 0)
    return make_error(hresult_text(HRESULT_FROM_WIN32(::GetLastError())));
  HWND window = ::CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
  if (window == nullptr) return make_error(hresult_text(HRESULT_FROM_WIN32(::GetLastError())));

  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.window = window;
  // Three tasks that waited need three messages. The lock is still held, so a task pushed now sees
  // the window and posts its own.
  for (size_t i = 0; i < q.tasks.size(); ++i)
    ::PostMessageW(window, kRunTaskMessage, 0, 0);
  return {};
}

void detach_ui_thread() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.detached = true;
  q.tasks.clear();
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
