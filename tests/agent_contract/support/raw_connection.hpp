#pragma once

// A plain TCP connection for the tests that must control every byte: requests sent in part or
// never finished, bodies announced and never sent, a chosen loopback source address, and the
// WebSocket frames of a hostile peer.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/processes.hpp"

namespace agent_contract {

// Fills `address` with `host` (an IPv4 or IPv6 address) and `port`; its size.
socklen_t socket_address(const std::string& host, unsigned port, sockaddr_storage& address);

struct RawResponse {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class RawConnection {
 public:
  // Connects to `destination`:`port` (an IPv4 or IPv6 address), from `source` (another IPv4
  // loopback address) when it is given.
  explicit RawConnection(unsigned port, const std::string& source = "",
                         const std::string& destination = "127.0.0.1");
  // Takes over an accepted descriptor.
  static RawConnection adopt(int fd) { return RawConnection(fd); }
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  bool connected() const { return fd_ >= 0; }
  // Whether a read has met the end of the connection.
  bool ended() const { return ended_; }
  // Sends all of `bytes`; false when the peer has closed or reset the connection.
  bool send(std::string_view bytes);
  // Sends as much of `bytes` as the connection takes without waiting; returns how much that was.
  std::size_t send_what_fits(std::string_view bytes);
  // The next message head (request or response), up to its blank line.
  std::optional<std::string> read_head(std::chrono::milliseconds limit = kPatience);
  // Reads one HTTP response (its Content-Length body included, or up to the close); with
  // `with_body` false only its status line and headers, the body left to read.
  std::optional<RawResponse> read_response(std::chrono::milliseconds limit = kPatience,
                                           bool with_body = true);
  // Exactly `count` bytes, or fewer when the connection ends or `limit` passes.
  std::string read_exactly(std::size_t count, std::chrono::milliseconds limit = kPatience);
  // Reads and drops up to `count` bytes, keeping the last `tail_size` of them in `tail`; returns
  // how many arrived before the connection ended or `limit` passed.
  std::uint64_t discard(std::uint64_t count, std::string& tail, std::size_t tail_size,
                        std::chrono::milliseconds limit);
  // Whether the peer ends the connection within `limit`; what it sends meanwhile is discarded.
  bool ends_within(std::chrono::milliseconds limit);

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  // Reads more into buffered_; false at the end of the connection or when `deadline` passed.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffered_;
  bool ended_ = false;
};

// A request head with the Host header this service accepts.
std::string request_head(const std::string& method, const std::string& target,
                         const std::string& more_headers = "");

}  // namespace agent_contract
