#include "session_bus.hpp"

#include <cstdlib>

namespace zelvane::agent {

void keep_gio_off_the_session_bus() {
  // GIO reads both once, when the settings backend or the VFS is first asked for (see "Running
  // GIO applications"); setenv, not g_setenv, because no GLib call may come first.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GIO_USE_VFS", "local", 1);
}

}  // namespace zelvane::agent
