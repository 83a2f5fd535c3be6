/*
 * Plays either end of a WebSocket link over a raw connection, doing the HTTP upgrade, the signed
 * proofs and the framing by hand. The agent side sends its nonce in the upgrade and can sign its
 * proof only after the 101 has brought the service's nonce; the service side puts its own proof
 * into the 101. Afterwards both sides share one path: sends end in send_frame_as_is(), which masks
 * on the agent side only, and reads go through next_frame(), which answers pings and records a
 * close code. Listener supplies the socket that accept_agent() takes a link from.
 */
#include "support/websocket_peer.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

namespace agent_contract {

namespace {

constexpr unsigned char kText = 0x1;
constexpr unsigned char kClose = 0x8;
constexpr unsigned char kPing = 0x9;
constexpr unsigned char kPong = 0xA;
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char* bytes, size_t size) {
  gchar* text = g_base64_encode(bytes, size);
  std::string result(text);
  g_free(text);
  return result;
}

// The Sec-WebSocket-Accept value: SHA-1 over the client's key text followed by the fixed GUID,
// then base64. The key is used as the text it arrived as, not decoded; the 20 digest bytes become
// 28 characters.
std::string accept_key(const std::string& key) {
  const std::string input = key + kAcceptGuid;
  GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha1, reinterpret_cast<const guchar*>(input.data()),
                    static_cast<gssize>(input.size()));
  guint8 digest[20];
  gsize size = sizeof digest;
  g_checksum_get_digest(sha1, digest, &size);
  g_checksum_free(sha1);
  return base64(digest, size);
}

std::string header_in(const std::string& head, const std::string& name) {
  std::smatch value;
  // The leading line break anchors the name to the start of a header line, so neither the request
  // or status line nor the middle of another header matches. The name goes into the pattern
  // unescaped, so it must hold no regex metacharacters. A missing header gives an empty string.
  const std::regex pattern("\r\n" + name + ": *([^\r\n]*)", std::regex::icase);
  return std::regex_search(head, value, pattern) ? std::string(value[1]) : "";
}

}  // namespace

std::optional<WebSocketPeer> WebSocketPeer::connect_as_agent(
    unsigned port, const std::string& device_id, const zelvane::wire::SigningKey& key,
    const std::optional<std::string>& proof, const std::string& more_headers) {
  auto peer = upgrade_as_agent(port, device_id, more_headers);
  if (peer) peer->send_text(proof.value_or(peer->proof_message(key)));
  return peer;
}

std::optional<WebSocketPeer> WebSocketPeer::upgrade_as_agent(unsigned port,
                                                             const std::string& device_id,
                                                             const std::string& more_headers) {
  RawConnection connection(port);
  // 16 random bytes, which base64 turns into the 24-character key a client has to send.
  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != sizeof random) return std::nullopt;
  const std::string nonce = zelvane::wire::random_nonce();
  connection.send(request_head("GET", "/api/v1/agent/ws",
                               "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                                   base64(random, sizeof random) +
                                   "\r\nSec-WebSocket-Protocol: zelvane-agent.v2\r\n"
                                   "Zelvane-Device: " +
                                   device_id + "\r\nZelvane-Nonce: " + nonce + "\r\n" +
                                   more_headers));
  auto head = connection.read_head();
  if (!head || head->rfind("HTTP/1.1 101", 0) != 0) return std::nullopt;
  WebSocketPeer peer(std::move(connection), true);
  // proof_message() reads these three fields later, so they must be set before the peer is handed
  // out.
  peer.handshake_head_ = *head;
  peer.device_id_ = device_id;
  peer.agent_nonce_ = nonce;
  return peer;
}

// Works only on a peer from upgrade_as_agent(): the device and agent nonce are stored there, and
// the service's nonce is taken from the stored 101 head.
std::string WebSocketPeer::proof_message(const zelvane::wire::SigningKey& key) const {
  const std::string signature = key.sign(zelvane::wire::link_agent_transcript(
      device_id_, agent_nonce_, header_in(handshake_head_, "Zelvane-Nonce")));
  return nlohmann::json{{"type", "proof"}, {"proof", signature}}.dump();
}

std::optional<WebSocketPeer> WebSocketPeer::accept_agent(
    int listener, const zelvane::wire::SigningKey& service_key, std::chrono::milliseconds limit) {
  pollfd wait{listener, POLLIN, 0};
  // Zero means the limit passed and a negative value an error; both count as no agent having come.
  if (poll(&wait, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  RawConnection connection = RawConnection::adopt(fd);
  auto head = connection.read_head(limit);
  std::smatch key;
  static const std::regex kKey("Sec-WebSocket-Key: *([^\r\n]+)", std::regex::icase);
  if (!head || !std::regex_search(*head, key, kKey)) return std::nullopt;
  const std::string nonce = zelvane::wire::random_nonce();
  // The signature covers the device and nonce the agent sent as well as the fresh nonce, so it has
  // to be made after the request head is read.
  const std::string proof = service_key.sign(zelvane::wire::link_service_transcript(
      header_in(*head, "Zelvane-Device"), header_in(*head, "Zelvane-Nonce"), nonce));
  connection.send(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
      accept_key(key[1]) + "\r\nSec-WebSocket-Protocol: zelvane-agent.v2\r\nZelvane-Nonce: " +
      nonce + "\r\nZelvane-Proof: " + proof + "\r\n\r\n");
  WebSocketPeer peer(std::move(connection), false);
  peer.handshake_head_ = *head;
  return peer;
}

bool WebSocketPeer::send_text(std::string_view text) {
  return send_frame(kText, text);
}

bool WebSocketPeer::send_frame(unsigned char opcode, std::string_view payload) {
  // 0x80 is the FIN bit, so each frame is a whole message: kText goes out as 0x81.
  return send_frame_as_is(static_cast<unsigned char>(0x80 | opcode), payload);
}

bool WebSocketPeer::send_frame_as_is(unsigned char first_byte, std::string_view payload) {
  std::string frame;
  frame += static_cast<char>(first_byte);
  const unsigned char mask_bit = masks_ ? 0x80 : 0x00;
  // The length takes the shortest of three forms, high byte first: up to 125 in the second byte
  // itself, up to 65535 as 126 plus two bytes, beyond that as 127 plus eight. A payload of 300
  // gives 126, 0x01, 0x2C.
  if (payload.size() < 126) {
    frame += static_cast<char>(mask_bit | payload.size());
  } else if (payload.size() < 65536) {
    frame += static_cast<char>(mask_bit | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((static_cast<uint64_t>(payload.size()) >> shift) & 0xff);
  }
  if (!masks_) return connection_.send(frame) && connection_.send(payload);
  unsigned char mask[4];
  if (getrandom(mask, sizeof mask, 0) != sizeof mask) return false;
  frame.append(reinterpret_cast<const char*>(mask), 4);
  // Masking works on a copy because the caller's view is read-only; the four mask bytes precede
  // the payload so the receiver can undo the XOR.
  std::string masked(payload);
  for (size_t i = 0; i < masked.size(); ++i)
    masked[i] = static_cast<char>(masked[i] ^ mask[i % 4]);
  return connection_.send(frame) && connection_.send(masked);
}

std::optional<std::string> WebSocketPeer::receive_text(std::chrono::milliseconds limit) {
  auto frame = next_frame(limit, kText);
  if (!frame) return std::nullopt;
  return frame->payload;
}

bool WebSocketPeer::answers_ping(std::chrono::milliseconds limit) {
  // Text frames that arrive ahead of the pong are dropped, so a later receive_text() will not see
  // them.
  return send_frame(kPing, "still there?") && next_frame(limit, kPong).has_value();
}

std::optional<WebSocketPeer::Frame> WebSocketPeer::next_frame(std::chrono::milliseconds limit,
                                                              unsigned char wanted) {
  // One deadline spans the whole loop, so a stream of pings or unwanted frames cannot extend the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::string start = connection_.read_exactly(2, left);
    if (start.size() < 2) return std::nullopt;
    const unsigned char opcode = static_cast<unsigned char>(start[0]) & 0x0f;
    const bool masked = (static_cast<unsigned char>(start[1]) & 0x80) != 0;
    uint64_t length = static_cast<unsigned char>(start[1]) & 0x7f;
    if (length >= 126) {
      // 126 and 127 are markers rather than lengths; the real value follows in two or eight bytes,
      // high byte first.
      std::string extended = connection_.read_exactly(length == 126 ? 2 : 8, left);
      length = 0;
      for (char c : extended)
        length = (length << 8) | static_cast<unsigned char>(c);
    }
    std::string mask = masked ? connection_.read_exactly(4, left) : std::string();
    std::string payload = connection_.read_exactly(static_cast<size_t>(length), left);
    if (payload.size() != length) return std::nullopt;
    for (size_t i = 0; masked && i < payload.size(); ++i)
      payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    if (opcode == wanted) return Frame{opcode, std::move(payload)};
    if (opcode == kClose) {
      // A close frame may carry no code, and close_code_ then stays as it was. Otherwise the first
      // two bytes are the code: 0x03 0xE8 gives 1000.
      if (payload.size() >= 2) {
        close_code_ = static_cast<unsigned>(static_cast<unsigned char>(payload[0])) << 8 |
                      static_cast<unsigned char>(payload[1]);
      }
      return std::nullopt;
    }
    // A pong repeats the ping's payload. Frames of other unwanted opcodes are skipped.
    if (opcode == kPing) send_frame(kPong, payload);
  }
}

Listener::Listener(unsigned wanted_port, const std::string& host) {
  const bool v6 = host.find(':') != std::string::npos;
  fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets a fixed port be bound again while connections of an earlier listener are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 listener from also taking IPv4 connections on its port.
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_storage address{};
  const socklen_t size = socket_address(host, wanted_port, address);
  socklen_t bound_size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &bound_size) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor must be closed
    // here.
    if (fd >= 0) close(fd);
    fd = -1;
    throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(wanted_port));
  }
  // getsockname() has filled in the bound address, so this is the real port even when 0 was asked
  // for.
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

Listener::~Listener() {
  if (fd >= 0) close(fd);
}

}  // namespace agent_contract
