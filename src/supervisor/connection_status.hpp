#pragma once

// The one record that tells the page everything about the connection.

#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// The phase of the connection as the user sees it.
enum class Phase { kDisconnected, kStarting, kConnected, kStopping, kError, kUnpaired };

// Values of "desired" (what the user asked for) and "actual" (what runs).
enum class Connection { kConnected, kDisconnected };

// Why the last transition that has a cause happened.
enum class Reason { kPairFailed, kStartFailed, kProcessExited, kUserDisconnect };

struct ConnectionStatusV2 {
  Phase phase = Phase::kDisconnected;
  Connection desired = Connection::kDisconnected;
  Connection actual = Connection::kDisconnected;
  std::optional<Reason> reason;
  std::optional<std::string> error;
  bool configured = false;
  std::string root_dir;
  bool keep_alive_on_exit = true;

  bool operator==(const ConnectionStatusV2&) const = default;
};

// The words the page reads: "disconnected", "starting", …, "user_disconnect".
std::string_view to_word(Phase phase);
std::string_view to_word(Connection connection);
std::string_view to_word(Reason reason);

// The record as compact JSON text: the eight members in their fixed order,
// absent texts as null, non-ASCII characters written as UTF-8.
std::string to_compact_json(const ConnectionStatusV2& status);

}  // namespace zelvane
