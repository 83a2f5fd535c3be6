#pragma once

// The one record that tells the page everything about the connection.

#include <optional>
#include <string>

namespace zelvane {

namespace phase {
inline constexpr const char* kDisconnected = "disconnected";
inline constexpr const char* kStarting = "starting";
inline constexpr const char* kConnected = "connected";
inline constexpr const char* kStopping = "stopping";
inline constexpr const char* kError = "error";
inline constexpr const char* kUnpaired = "unpaired";
}  // namespace phase

// Values of "desired" and "actual".
namespace state {
inline constexpr const char* kConnected = "connected";
inline constexpr const char* kDisconnected = "disconnected";
}  // namespace state

namespace reason {
inline constexpr const char* kPairFailed = "pair_failed";
inline constexpr const char* kStartFailed = "start_failed";
inline constexpr const char* kProcessExited = "process_exited";
inline constexpr const char* kUserDisconnect = "user_disconnect";
}  // namespace reason

struct ConnectionStatusV2 {
  std::string phase = phase::kDisconnected;
  std::string desired = state::kDisconnected;
  std::string actual = state::kDisconnected;
  std::optional<std::string> reason;
  std::optional<std::string> error;
  bool configured = false;
  std::string root_dir;
  bool keep_alive_on_exit = true;

  bool operator==(const ConnectionStatusV2&) const = default;
};

// The record as compact JSON text: the eight members in their fixed order,
// absent texts as null, non-ASCII characters written as UTF-8.
std::string to_compact_json(const ConnectionStatusV2& status);

}  // namespace zelvane
