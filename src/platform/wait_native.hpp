#pragma once

// What the waiting layer's shared part (wait_common.cpp) asks of each
// system's own file (wait_posix.cpp, wait_win32.cpp). Not for use outside the
// platform layer.

#include <cstdint>

namespace zelvane::platform::native {

// Closes what a WakeSignal or an EndWatch holds (a descriptor on POSIX, a
// handle on Windows) and leaves `held` holding nothing (-1). Does nothing
// when it already holds nothing.
void close_waitable(std::intptr_t& held);

}  // namespace zelvane::platform::native
