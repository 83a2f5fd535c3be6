#pragma once

// The sockets the service listens on. A loopback name such as "localhost" resolves to both
// 127.0.0.1 and ::1, and a client tries them in turn: a program holding the one the service left
// free would be asked first, and take a pair code or an agent's link. So on either of these the
// service holds both, on one port, or does not start.

#include <gio/gio.h>

#include <vector>

#include "result.hpp"

namespace zelvane::service {

// Bound, listening, non-blocking sockets (the caller's references) for `host`:`port`, 0 meaning a
// port free on every address; for 127.0.0.1 or ::1 also the other one, when this computer has
// it. The error is one sentence for the user.
Result<std::vector<GSocket*>> open_listening_sockets(GInetAddress* host, unsigned port);

}  // namespace zelvane::service
