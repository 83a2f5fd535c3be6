#pragma once

// What the agent and the pairing service must agree on, word for word. Both
// programs include this header, so a change here changes both sides at once.

#include <cstddef>

namespace zelvane::wire {

// The agent redeems a pair code here (POST, JSON body {"code", "deviceName"}).
inline constexpr const char* kRedeemPath = "/api/v1/agent/redeem";
// The agent's WebSocket, opened with its device token.
inline constexpr const char* kAgentLinkPath = "/api/v1/agent/ws";
inline constexpr const char* kAgentLinkProtocol = "zelvane-agent.v1";

// A pair code has this many characters.
inline constexpr std::size_t kPairCodeLength = 8;

// Refusal codes of a redemption, in the "error" member of the answer.
inline constexpr const char* kRefusalBadRequest = "bad_request";
inline constexpr const char* kRefusalUnknownCode = "unknown_code";
inline constexpr const char* kRefusalExpiredCode = "expired_code";
inline constexpr const char* kRefusalRateLimited = "rate_limited";
inline constexpr const char* kRefusalUnknownDevice = "unknown_device";

// WebSocket close codes the service sends an agent.
// The device was revoked (the browser session paired again, or the service
// forgot it): the agent must not reconnect with its token.
inline constexpr unsigned short kCloseDeviceRevoked = 4001;
// A newer link of the same device took this one's place.
inline constexpr unsigned short kCloseReplaced = 4002;

}  // namespace zelvane::wire
