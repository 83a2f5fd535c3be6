#pragma once

// Every sentence the window itself shows the user, the same in every port.

namespace zelvane::shell {

// In place of a page that keeps crashing (see page_crashes.hpp).
inline constexpr const char* kPageKeepsCrashing =
    "The Zelvane page keeps crashing, so it is not loaded again.\n\n"
    "Your connection goes on as it was. Close this window to quit Zelvane, then start it again.";

// Before the reason the window could not be built, on standard error and in
// the port's own dialog.
inline constexpr const char* kBuildFailure = "error while building desktop app";

}  // namespace zelvane::shell
