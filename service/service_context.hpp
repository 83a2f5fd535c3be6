#pragma once

// What every handler shares: the registry, the agent links, the downloads under way, the
// connections and the listener's policy. All of it lives on the one GLib main thread; no locks.

#include <chrono>
#include <map>
#include <string>

#include "agent_relay.hpp"
#include "connections.hpp"
#include "downloads.hpp"
#include "link_proof.hpp"
#include "registry.hpp"
#include "store.hpp"

namespace zelvane::service {

struct LinkGate;

struct ServiceContext {
  ServiceContext(Store& store, std::chrono::seconds code_lifetime, Connections* connections,
                 bool loopback_only, wire::SigningKey signing_key, DownloadPace pace = {},
                 wire::PingPolicy ping_policy = {})
      : signing_key(std::move(signing_key)),
        registry(store, code_lifetime,
                 FileTicketSeal::from_signing_seed(this->signing_key.seed_hex())),
        downloads(connections, pace),
        relay(ping_policy),
        connections(connections),
        loopback_only(loopback_only) {
    // A link that goes away takes its downloads with it.
    relay.on_link_lost([this](const std::string& device_id) { downloads.drop_device(device_id); });
  }
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;
  // The relay closes its links on the way out; the downloads hear nothing of it any more.
  ~ServiceContext() { relay.on_link_lost(nullptr); }

  // The service's own key: agents pinned its public half when they paired.
  wire::SigningKey signing_key;
  Registry registry;
  Downloads downloads;
  AgentRelay relay;
  // Links between the upgrade and their agent's proof, by device: revoking a device ends these
  // too, so a link opened just before cannot be admitted just after.
  std::multimap<std::string, LinkGate*> waiting_links;
  Connections* connections;
  bool loopback_only = true;  // listening on a loopback address: enforce loopback Host names
};

}  // namespace zelvane::service
