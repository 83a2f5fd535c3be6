#pragma once

#include <string>

namespace zelvane::platform {

// The calling thread's last operating-system error code (errno on POSIX).
int last_os_error();

// The system's message for `code`, then " (os error N)", e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace zelvane::platform
