#pragma once

// What an agent may ask: redeem a pair code with the public half of its key, open its link once
// each side has proved who it is, and open a transfer connection for the bytes of a file it
// promised. The service proves itself first, so an agent sends nothing to a stranger; the agent
// proves itself before the service relays anything to it.

#include <libsoup/soup.h>

#include "service_context.hpp"

namespace zelvane::service {

// POST /api/v1/agent/redeem {"code", "deviceName", "deviceKey"} -> {"deviceId", "serviceKey"}.
void post_redeem(ServiceContext& context, SoupServerMessage* msg);

// Runs before the WebSocket handshake: a valid upgrade offering wire::kAgentLinkProtocol, from a
// known device that sent a nonce, gets the service's proof in the headers of the 101; anything
// else ends the request with 400 or 401, no upgrade and no proof.
void authorize_agent_link(ServiceContext& context, SoupServerMessage* msg);

// After the handshake: the link carries nothing until the agent's proof arrives, within
// kProofWait; then it is the device's link and the agent is welcomed.
void accept_agent_link(ServiceContext& context, SoupServerMessage* msg,
                       SoupWebsocketConnection* connection);

// GET wire::kTransferPath with the device and the transfer id: hands the connection, with the
// service's proof in the 101, to the download that waits for it.
void accept_transfer(ServiceContext& context, SoupServerMessage* msg);

}  // namespace zelvane::service
