#pragma once

// What the Windows window says to the user in dialogs of its own, every
// sentence in one place (those every window shows are in shell/shell_texts.hpp).

#include <windows.h>

#include <string>

namespace zelvane::shell_win32 {

// No WebView2 Runtime: says it is needed and where it comes from.
void show_runtime_missing();

// Another Zelvane of this user runs but its window cannot be brought forward.
void show_already_running();

// The window could not be built: shell::kBuildFailure and `reason`, also on
// standard error.
void show_build_failure(const std::string& reason);

}  // namespace zelvane::shell_win32
