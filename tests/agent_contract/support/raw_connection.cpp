/*
 * Speaks HTTP over a bare TCP socket, so that tests control the exact bytes sent and when they are
 * read. The reading methods share one buffer: fill appends what arrives, and read_head,
 * read_exactly and discard take bytes from its front, leaving any surplus for the next call.
 * Waiting is bounded by a deadline fixed when a call begins. A connection that could not be made
 * is an object with no descriptor, on which sending and reading fail quietly.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace agent_contract {

socklen_t socket_address(const std::string& host, unsigned port, sockaddr_storage& address) {
  address = {};
  if (host.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
    return sizeof *in6;
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &in4->sin_addr);
  return sizeof *in4;
}

RawConnection::RawConnection(unsigned port, const std::string& source,
                             const std::string& destination) {
  const bool v6 = destination.find(':') != std::string::npos;
  fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // The local port stays zero, so the kernel picks one. The source is always parsed as IPv4 and
  // therefore goes only with an IPv4 destination.
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      throw std::runtime_error("bind to " + source + " failed");
    }
  }
  sockaddr_storage remote{};
  const socklen_t size = socket_address(destination, port, remote);
  // A refused connection does not throw: the descriptor becomes -1, so send returns false and the
  // reads come back empty.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&remote), size) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffered_(std::move(other.buffered_)),
      ended_(other.ended_) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffered_ = std::move(other.buffered_);
    ended_ = other.ended_;
  }
  return *this;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to
    // a closed peer into an error instead of a SIGPIPE that would end the test.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Never blocks: once the socket buffer is full, the call stops and reports how much was taken. A
// test can use this to see how far a peer that is not reading lets it get.
std::size_t RawConnection::send_what_fits(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

// Adds the bytes of one receive to the buffer and returns true. It returns false on timeout, end
// or error, but only an end or a receive error sets ended_, which keeps a slow peer apart from one
// that is gone.
bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return false;
    pollfd wait{fd_, POLLIN, 0};
    int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffered_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

std::optional<std::string> RawConnection::read_head(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t end = std::string::npos;
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  std::string head = buffered_.substr(0, end);
  // The blank line goes as well, but what follows stays: after a head followed by "abc", the
  // buffer holds "abc". On a timeout nothing is removed, so a later call can carry on.
  buffered_.erase(0, end + 4);
  return head;
}

std::optional<RawResponse> RawConnection::read_response(std::chrono::milliseconds limit,
                                                        bool with_body) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto read = read_head(limit);
  if (!read) return std::nullopt;
  const std::string& head = *read;
  RawResponse response;
  size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 200" is exactly 12 characters, with the code in the three from offset 9.
  if (status_line.size() < 12) return std::nullopt;
  response.status = static_cast<unsigned>(std::stoul(status_line.substr(9, 3)));
  // line_end stands at the CRLF before the next header. read_head cut off the final CRLF, so the
  // last header runs to the end of the string: next is then npos, which takes the rest and ends
  // the loop. A repeated name keeps its last value.
  while (line_end != std::string::npos) {
    size_t next = head.find("\r\n", line_end + 2);
    std::string line =
        head.substr(line_end + 2, next == std::string::npos ? next : next - line_end - 2);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      response.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    line_end = next;
  }
  // Whatever followed the head stays in the buffer for the caller to read piece by piece.
  if (!with_body) return response;
  if (auto length = response.headers.find("content-length"); length != response.headers.end()) {
    response.body = read_exactly(std::stoul(length->second), limit);
  } else if (response.status >= 200 && response.status != 204) {
    // With no stated length, the end of the connection marks the end of the body, so this reads
    // until the peer closes or the deadline passes.
    while (fill(deadline)) {
    }
    response.body = std::move(buffered_);
    buffered_.clear();
  }
  return response;
}

// Returns fewer bytes than asked when the stream ends or the time runs out, so callers must check
// the size. Bytes beyond count remain buffered.
std::string RawConnection::read_exactly(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (buffered_.size() < count && fill(deadline)) {
  }
  std::string bytes = buffered_.substr(0, std::min(count, buffered_.size()));
  buffered_.erase(0, bytes.size());
  return bytes;
}

std::uint64_t RawConnection::discard(std::uint64_t count, std::string& tail, std::size_t tail_size,
                                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint64_t received = 0;
  for (;;) {
    // Never takes more than is still wanted: for a count of 10 with 4 and then 8 bytes arriving,
    // it takes 4, then 6, and leaves 2 in the buffer.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffered_.size(), count - received));
    tail += buffered_.substr(0, take);
    // Keeps only the last tail_size bytes, so a very large body can be counted and its end
    // compared without holding it in memory.
    if (tail.size() > tail_size) tail.erase(0, tail.size() - tail_size);
    buffered_.erase(0, take);
    received += take;
    if (received == count || !fill(deadline)) return received;
  }
}

// Reads and drops whatever still arrives, because the end shows only after the pending data. A
// reset counts as an end too. Bytes already in the buffer are left alone.
bool RawConnection::ends_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

// Each line in more_headers must bring its own CRLF, since the one added last is the blank line
// that closes the head.
std::string request_head(const std::string& method, const std::string& target,
                         const std::string& more_headers) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more_headers + "\r\n";
}

}  // namespace agent_contract
