#pragma once

// File tickets: what stands for a browser session in the address of its files (a download link, an
// image), which cannot carry the session's header. A ticket is its issue time and its session's
// digest, sealed with HMAC-SHA-256 under a key only this service holds. The service remembers
// nothing of the tickets it gave out, so a ticket means the same after a restart; a change to any
// byte of it makes it worthless. Whether it is still within its lifetime, and whether its session
// still exists, is for the caller to judge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane::service {

struct TicketContents {
  std::string session_digest;  // hex, as the store knows the session
  std::int64_t issued_at = 0;  // seconds since the epoch
};

class FileTicketSeal {
 public:
  // The sealing key, derived from the seed of the service's signing key (hex) under a label of
  // its own: the seed is already the one secret the database holds for good, and a key of one
  // use is never the key of the other.
  static FileTicketSeal from_signing_seed(std::string_view seed_hex);

  // The ticket for the session whose digest (64 hex digits) is `session_digest`.
  std::string seal(const std::string& session_digest, std::int64_t issued_at) const;
  // What `ticket` says, when this service sealed it exactly as it is; nothing otherwise.
  std::optional<TicketContents> open(std::string_view ticket) const;

 private:
  explicit FileTicketSeal(std::string key) : key_(std::move(key)) {}
  std::string mac(std::string_view message) const;

  std::string key_;  // raw bytes
};

}  // namespace zelvane::service
