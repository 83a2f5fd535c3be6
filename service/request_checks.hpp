#pragma once

// The checks every request passes as soon as its headers are in, before libsoup reads a byte of
// its body: the Host and Origin guards, a declared JSON body for anything that sends one, and a
// body size the service is willing to hold. A request that fails is answered at once. When it
// announced a body, the answer is written on the wire directly and the connection ends, so the
// body is never read (libsoup would read it whole, into memory, before answering).

#include <libsoup/soup.h>

#include <cstddef>

#include "service_context.hpp"

namespace zelvane::service {

// Every body the service reads is a small JSON object.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// Registered as the early handler of every path.
void check_request_head(ServiceContext& context, SoupServerMessage* msg);

}  // namespace zelvane::service
