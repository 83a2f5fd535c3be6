#pragma once

// A kept worker outlives the desktop session that started it, and GDBus ends a process whose
// session-bus connection closes under it. So the agent never opens one: it reads no proxy
// settings (the desktop's resolver reads them through GSettings, whose usual backend, dconf,
// lives on that bus), no other GSettings and no remote file systems (gvfs). The rule is in
// docs/agent-protocol.md.

#include <gio/gio.h>

namespace zelvane::agent {

// A SoupSession's "proxy-resolver": none, so its connections go direct and GIO never loads the
// desktop's resolver. A GSocketClient gets g_socket_client_set_enable_proxy(FALSE) instead.
inline constexpr GProxyResolver* kDirect = nullptr;

// Points GIO at the settings backend and the file system that need no bus, whatever the
// environment named, so nothing a library of the agent loads opens it either. Call first in
// main, before any GLib call and any thread.
void keep_gio_off_the_session_bus();

}  // namespace zelvane::agent
