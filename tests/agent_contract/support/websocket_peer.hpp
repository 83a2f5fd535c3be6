#pragma once

// One end of a WebSocket, framed by hand (RFC 6455): enough to play a hostile agent towards the
// service, or a hostile service towards the agent, byte for byte.

#include <optional>
#include <string>
#include <string_view>

#include "link_proof.hpp"
#include "support/raw_connection.hpp"

namespace agent_contract {

class WebSocketPeer {
 public:
  // Opens the link of `device_id` to the service at `port` and sends the proof signed with
  // `key` (or, when `proof` is given, that message instead); nothing when the upgrade is refused.
  // `more_headers` go into the upgrade request.
  static std::optional<WebSocketPeer> connect_as_agent(
      unsigned port, const std::string& device_id, const zelvane::wire::SigningKey& key,
      const std::optional<std::string>& proof = std::nullopt, const std::string& more_headers = "");
  // Opens the link of `device_id` as connect_as_agent does, but sends nothing after the upgrade:
  // the proof comes when the test sends proof_message().
  static std::optional<WebSocketPeer> upgrade_as_agent(unsigned port, const std::string& device_id,
                                                       const std::string& more_headers = "");
  // The proof message for this link's nonces, signed with `key`.
  std::string proof_message(const zelvane::wire::SigningKey& key) const;
  // Accepts an agent's link on `listener` (a listening socket) as the service holding
  // `service_key` would, its proof in the 101: the service's side.
  static std::optional<WebSocketPeer> accept_agent(int listener,
                                                   const zelvane::wire::SigningKey& service_key,
                                                   std::chrono::milliseconds limit = kPatience);

  bool send_text(std::string_view text);
  // One frame as given: `first_byte` holds FIN, the RSV bits and the opcode.
  bool send_frame_as_is(unsigned char first_byte, std::string_view payload);
  // The head of the 101 this peer was answered with (agent side), or of the upgrade request it
  // was sent (service side).
  const std::string& handshake_head() const { return handshake_head_; }
  // The next text message (pings are answered on the way); nothing when the link closes or
  // `limit` passes.
  std::optional<std::string> receive_text(std::chrono::milliseconds limit = kPatience);
  // Whether the other side answers a ping within `limit`: false once the link has ended.
  bool answers_ping(std::chrono::milliseconds limit = kPatience);
  // The code of the close frame the peer received last; nothing before one arrived.
  std::optional<unsigned> close_code() const { return close_code_; }

 private:
  WebSocketPeer(RawConnection connection, bool masks)
      : connection_(std::move(connection)), masks_(masks) {}
  bool send_frame(unsigned char opcode, std::string_view payload);
  struct Frame {
    unsigned char opcode;
    std::string payload;
  };
  // The next frame of opcode `wanted`, answering pings on the way; nothing once a close frame
  // arrives, the connection ends or `limit` passes.
  std::optional<Frame> next_frame(std::chrono::milliseconds limit, unsigned char wanted);

  RawConnection connection_;
  bool masks_;  // a client masks every frame it sends
  std::string handshake_head_;
  std::string device_id_;    // agent side: the device this link named
  std::string agent_nonce_;  // agent side: the nonce sent in the upgrade
  std::optional<unsigned> close_code_;
};

// A loopback listening socket on a free port: the fake service an agent is pointed at.
struct Listener {
  // On `host`:`port` (0: a free one); throws when that address and port cannot be had.
  explicit Listener(unsigned port = 0, const std::string& host = "127.0.0.1");
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd = -1;
  unsigned port = 0;
};

}  // namespace agent_contract
