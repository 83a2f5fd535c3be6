#pragma once

// The window's side of shell::run_on_ui_thread (shell/ui_thread.hpp): tasks
// are posted to the main window's message queue, which also runs inside modal
// loops (dialogs), unlike a thread's own queue. Tasks handed over before
// `attach_ui_thread` wait for it; tasks after `detach_ui_thread` are dropped.

#include <windows.h>

#include "shell/ui_thread.hpp"

namespace zelvane::shell_win32 {

// The window message that carries one task.
inline constexpr UINT kRunTaskMessage = WM_APP + 1;

// The window thread, once its window exists.
void attach_ui_thread(HWND window);

// The window thread, as the message loop ends: later tasks are dropped.
void detach_ui_thread();

// The window procedure's answer to kRunTaskMessage: runs the oldest task.
void run_next_ui_task();

}  // namespace zelvane::shell_win32
