#pragma once

// The one way other threads reach GTK: tasks handed to the main loop.

#include <functional>

namespace zelvane::shell {

// Runs `task` on the GTK main loop, after every task handed over before it.
// Callable from any thread, the main one included (the task then runs on a
// later loop iteration, never inside this call).
void run_on_main_loop(std::function<void()> task);

}  // namespace zelvane::shell
