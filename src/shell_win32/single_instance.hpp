#pragma once

// One Zelvane per user, across all of the user's sessions: a named mutex in
// the global namespace (instance_names.hpp), held for the life of the process
// (the system lets go of it however the process ends). A second start brings
// the first one's window, or the dialog it shows, to the front and ends; a
// start while the first one is closing (its window gone, its worker being
// stopped) waits for it to end and then starts as usual. Every wait has a
// limit; a first one that cannot be brought forward (in another session, or
// not answering) is said so in a message, and the second ends with 1.

#include <windows.h>

namespace zelvane::shell_win32 {

enum class InstanceClaim {
  kFirst,           // this process is the one Zelvane now
  kShownElsewhere,  // another one runs and came to the front: end with 0
  kUnreachable,     // another one runs but cannot be brought forward: say so, end with 1
};

// Claims the user's instance mutex (kept until the process ends).
InstanceClaim claim_single_instance();

}  // namespace zelvane::shell_win32
