#pragma once

// What the service keeps across restarts: browser sessions, known only by the SHA-256 digest of
// their secret, the devices paired to them, known by the public half of their key, and the
// service's own signing key, with which it proves who it is to its agents. One small interface, so
// that a server database can take the place of the local SQLite file where one service serves many
// users (docs/agent-protocol.md, "Storage"). Every call may fail; the error is a sentence for the
// log.

#include <cstdint>
#include <optional>
#include <string>

#include "result.hpp"

namespace zelvane::service {

struct StoredSession {
  std::optional<std::string> device_id;  // the device paired to this session, if any
  // A device paired to it since, which takes the place of `device_id` at its first proven link.
  std::optional<std::string> pending_device_id;
  std::int64_t last_seen = 0;  // seconds since the epoch
};

struct StoredDevice {
  std::string device_id;
  std::string name;
  std::string public_key;  // hex; the agent proves itself with the private half
};

struct Pairing {
  bool session_found = false;
  bool pending = false;  // the new device waits for its first link (the session had a device)
  std::optional<std::string> dropped_device;  // the session's earlier pending device, forgotten
};

class Store {
 public:
  virtual ~Store() = default;

  virtual Result<void> add_session(const std::string& session_digest, std::int64_t now) = 0;
  virtual Result<std::optional<StoredSession>> find_session(const std::string& session_digest) = 0;
  virtual Result<void> touch_session(const std::string& session_digest, std::int64_t now) = 0;

  // Sessions with no device are cheap to make; these keep their number bounded. A session with a
  // device is never removed by either.
  virtual Result<std::uint64_t> count_unpaired_sessions() = 0;
  virtual Result<void> remove_oldest_unpaired_session() = 0;
  virtual Result<void> remove_unpaired_sessions_seen_before(std::int64_t moment) = 0;

  // In one step: `device` becomes the session's one device when it has none. Otherwise it becomes
  // the session's pending device, and the device the session has stays until confirm_device: a
  // pairing that the new computer never puts to use (its agent could not save it, or died) leaves
  // the one that worked. A pending device the session had before is forgotten with its key.
  virtual Result<Pairing> pair_device(const std::string& session_digest, const StoredDevice& device,
                                      std::int64_t now) = 0;
  // In one step, when `device_id` is a session's pending device: it becomes that session's device,
  // and the device it replaces is forgotten with its key; answers that device. Nothing otherwise.
  virtual Result<std::optional<std::string>> confirm_device(const std::string& device_id) = 0;
  virtual Result<std::optional<StoredDevice>> find_device(const std::string& device_id) = 0;

  // The seed of the service's Ed25519 signing key (hex), made once with the storage.
  virtual Result<std::string> signing_key_seed() = 0;
};

}  // namespace zelvane::service
