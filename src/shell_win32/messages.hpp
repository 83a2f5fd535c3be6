#pragma once

// What the Windows shell says to the user in dialogs of its own, every
// sentence in one place.

#include <windows.h>

#include <string>

namespace zelvane::shell {

// No WebView2 Runtime: says it is needed and where it comes from.
void show_runtime_missing();

// The window could not be built: "error while building desktop app" and
// `reason`, also on standard error.
void show_build_failure(const std::string& reason);

// What the window shows in place of a page that keeps crashing.
const wchar_t* page_keeps_crashing_text();

}  // namespace zelvane::shell
