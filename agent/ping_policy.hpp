#pragma once

// How often the worker pings its service, and how many unanswered periods end the link.

#include "link_liveness.hpp"

namespace zelvane::agent {

// Tests cannot wait a minute for a stopped service to show: these override the period (seconds)
// and the count. Documented in docs/agent-protocol.md; the command line stays as it is.
inline constexpr const char* kPingSecondsVariable = "ZELVANE_AGENT_PING_SECONDS";
inline constexpr const char* kMissedPingsVariable = "ZELVANE_AGENT_MISSED_PINGS";

// 20 s and 2, or what the variables above say; a value that is not a whole number from 1 to 3600
// (seconds) or 1 to 100 (count) is ignored.
wire::PingPolicy ping_policy_from_environment();

}  // namespace zelvane::agent
