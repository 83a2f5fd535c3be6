#pragma once

// What every handler shares: the in-memory registry, the agent links, and the listener's policy.
// All of it lives on the one GLib main thread; no locks.

#include "agent_relay.hpp"
#include "registry.hpp"

namespace zelvane::service {

struct ServiceContext {
  Registry registry;
  AgentRelay relay;
  bool loopback_only = true;  // listening on a loopback address: enforce loopback Host names
};

}  // namespace zelvane::service
