#pragma once

// One Zelvane per user session: a named mutex held for the life of the
// process (the system lets go of it however the process ends). A second
// start brings the first one's window to the front and ends; a start while
// the first one is closing (its window gone, its worker being stopped) waits
// for it to end and then starts as usual.

#include <windows.h>

namespace zelvane::shell_win32 {

enum class InstanceClaim {
  kFirst,          // this process is the one Zelvane now
  kShownElsewhere  // another one runs and showed its window: end with 0
};

// Claims the session's instance mutex (kept until the process ends).
InstanceClaim claim_single_instance();

}  // namespace zelvane::shell_win32
