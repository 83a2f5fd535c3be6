#pragma once

// The one way other threads reach the window: tasks posted to the main
// window's message queue, which also runs inside modal loops (dialogs), unlike
// a thread's own queue.

#include <windows.h>

#include <functional>

namespace zelvane::shell {

// The window message that carries one task.
inline constexpr UINT kRunTaskMessage = WM_APP + 1;

// Runs `task` on the window's thread, after every task handed over before it.
// Any thread. Tasks handed over before `attach_ui_thread` wait for it; tasks
// after `detach_ui_thread` are dropped.
void run_on_ui_thread(std::function<void()> task);

// The window thread, once its window exists.
void attach_ui_thread(HWND window);

// The window thread, as the message loop ends: later tasks are dropped.
void detach_ui_thread();

// The window procedure's answer to kRunTaskMessage: runs the oldest task.
void run_next_ui_task();

}  // namespace zelvane::shell
