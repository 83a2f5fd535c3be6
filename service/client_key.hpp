#pragma once

// Who counts as one client for the limits on new sessions.

#include <string>

namespace zelvane::service {

// The key a remote address counts under: every loopback address is one client (a local process may
// use any of 127.0.0.0/8 and ::1, IPv4-mapped or not); another IPv4 address is a client of its own;
// IPv6 addresses count per /64, the block one host usually gets.
std::string client_key(const char* remote_host);

}  // namespace zelvane::service
