#pragma once

// The one way other threads reach the window: tasks handed to its UI thread
// (GTK's main loop, the Win32 window's message queue). Declared once here and
// defined by each port (shell_gtk/main_loop.cpp, shell_win32/ui_thread.cpp),
// as the platform layer's process_native.hpp is.

#include <functional>

namespace zelvane::shell {

// Runs `task` on the UI thread, after every task handed over before it.
// Callable from any thread, the UI thread included (the task then runs on a
// later turn of the loop, never inside this call). Tasks handed over once the
// loop has ended may be dropped.
void run_on_ui_thread(std::function<void()> task);

}  // namespace zelvane::shell
