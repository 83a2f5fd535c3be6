#pragma once

// One end of a WebSocket, framed by hand (RFC 6455): enough to play a hostile agent towards the
// service, or a hostile service towards the agent, byte for byte.

#include <optional>
#include <string>
#include <string_view>

#include "support/raw_connection.hpp"

namespace agent_contract {

class WebSocketPeer {
 public:
  // Opens an agent's link to the service at `port` with `token`; nothing when it is refused.
  static std::optional<WebSocketPeer> connect_as_agent(unsigned port, const std::string& token);
  // Accepts an agent's link on `listener` (a listening socket): the service's side.
  static std::optional<WebSocketPeer> accept_agent(int listener,
                                                   std::chrono::milliseconds limit = kPatience);

  bool send_text(std::string_view text);
  // The next text message (pings are answered on the way); nothing when the link closes or
  // `limit` passes.
  std::optional<std::string> receive_text(std::chrono::milliseconds limit = kPatience);

 private:
  WebSocketPeer(RawConnection connection, bool masks)
      : connection_(std::move(connection)), masks_(masks) {}
  bool send_frame(unsigned char opcode, std::string_view payload);

  RawConnection connection_;
  bool masks_;  // a client masks every frame it sends
};

// A loopback listening socket on a free port: the fake service an agent is pointed at.
struct Listener {
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd = -1;
  unsigned port = 0;
};

}  // namespace agent_contract
