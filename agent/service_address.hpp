#pragma once

// Where the agent reaches its pairing service. A name such as "localhost" resolves to several
// addresses (::1, then 127.0.0.1), tried in turn, and another program could listen on one the
// service left free: it would be asked first. So `pair` keeps the address that answered, and the
// link and every transfer go there only, whatever the name resolves to later. The URL, and so the
// Host header the service checks, stays as the user gave it.

#include <libsoup/soup.h>

#include <string>

namespace zelvane::agent {

// `address` (an IP address, as kept in state.json) with the port of `api_base`; null when
// `address` is empty. The caller owns the result.
GSocketConnectable* kept_service_address(const std::string& api_base, const std::string& address);

// A session for the service at `api_base`: no proxy (see kDirect), the agent's user agent, an I/O
// limit of `timeout_seconds` (0: none) and, when `address` is set, connections to it only.
SoupSession* new_service_session(const std::string& api_base, const std::string& address,
                                 guint timeout_seconds);

// The address that answered `msg`, to keep: for an http URL only (an https service is named by
// its certificate, which is for the name, not for an address); empty otherwise.
std::string address_to_keep(const std::string& api_base, SoupMessage* msg);

}  // namespace zelvane::agent
