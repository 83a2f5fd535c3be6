#pragma once

// The window's side of shell::run_on_ui_thread (shell/ui_thread.hpp): tasks
// are posted to a message-only window of the window thread, whose messages
// also run inside modal loops (dialogs), unlike a thread's own queue, and
// which is there before window "main" is (a failure to show comes earlier).
// Tasks handed over before `attach_ui_thread` wait for it; tasks after
// `detach_ui_thread` are dropped.

#include <windows.h>

#include "result.hpp"
#include "shell/ui_thread.hpp"

namespace zelvane::shell_win32 {

// The window thread, first: makes the window tasks are posted to. Error: the
// system's error text.
Result<void> attach_ui_thread();

// The window thread, as the message loop ends: later tasks are dropped.
void detach_ui_thread();

}  // namespace zelvane::shell_win32
