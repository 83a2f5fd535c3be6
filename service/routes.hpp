#pragma once

// The one table of what the service answers, and the checks every request passes first.

#include <libsoup/soup.h>

#include "service_context.hpp"

namespace zelvane::service {

// Registers every handler on `server`; `context` must outlive it.
void install_routes(SoupServer* server, ServiceContext& context);

}  // namespace zelvane::service
