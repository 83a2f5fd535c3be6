#pragma once

// What an agent may ask: redeem a pair code, hold a WebSocket open with its token, and open a
// transfer connection for the bytes of a file it promised.

#include <libsoup/soup.h>

#include "service_context.hpp"

namespace zelvane::service {

// POST /api/v1/agent/redeem {"code", "deviceName"} -> {"deviceId", "deviceToken"}.
void post_redeem(ServiceContext& context, SoupServerMessage* msg);

// Runs before the WebSocket handshake: a missing or unknown "Authorization: Bearer" token ends
// the request with 401 and no upgrade. A known one is remembered on `msg` for the accept step.
void authorize_agent_link(ServiceContext& context, SoupServerMessage* msg);

// After the handshake: binds the connection to the device authorised above.
void accept_agent_link(ServiceContext& context, SoupServerMessage* msg,
                       SoupWebsocketConnection* connection);

// GET wire::kTransferPath with the device token: hands the connection to the download it names.
void accept_transfer(ServiceContext& context, SoupServerMessage* msg);

}  // namespace zelvane::service
