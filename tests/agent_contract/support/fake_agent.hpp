#pragma once

// An agent played by the test, paired with its own browser session: it answers the service's
// read requests with whatever promise the test likes and sends the bytes (or not) on transfer
// connections it opens itself, as a program that paired a device of its own could.

#include <cstdint>
#include <optional>
#include <string>

#include "link_proof.hpp"

#include "support/browser_session.hpp"
#include "support/raw_connection.hpp"
#include "support/websocket_peer.hpp"

namespace agent_contract {

struct RelayedRead {
  std::string id;
  std::string transfer;
};

class FakeAgent {
 public:
  // Opens a browser session of its own on the service at `port`, pairs a device with its code and
  // opens that device's link; throws when any step fails.
  explicit FakeAgent(unsigned port);

  BrowserSession& browser() { return browser_; }
  // Sends a download request for `path` as this agent's browser session would.
  RawConnection request_file(const std::string& path) const;
  // The next read request the service relays; nothing when none comes within `limit`.
  std::optional<RelayedRead> next_read(std::chrono::milliseconds limit = kPatience);
  // Answers `read` with a promise of `length` bytes of a file of that size.
  bool promise(const RelayedRead& read, std::uint64_t length);
  // Opens the transfer connection for `read` and waits for the service's 101; nothing when the
  // service refuses it.
  std::optional<RawConnection> open_transfer(const RelayedRead& read) const;

 private:
  unsigned port_;
  BrowserSession browser_;
  zelvane::wire::SigningKey key_ = zelvane::wire::SigningKey::generate();
  std::string device_id_;
  std::optional<WebSocketPeer> link_;
};

}  // namespace agent_contract
