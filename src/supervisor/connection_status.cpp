/*
 * Turns the connection record into JSON text: the enum fields go through the to_word overloads,
 * and the other fields are copied as they are. Nothing here keeps state between calls.
 */
#include "supervisor/connection_status.hpp"

#include <nlohmann/json.hpp>

namespace zelvane {

std::string_view to_word(Phase phase) {
  switch (phase) {
    case Phase::kDisconnected:
      return "disconnected";
    case Phase::kStarting:
      return "starting";
    case Phase::kConnected:
      return "connected";
    case Phase::kStopping:
      return "stopping";
    case Phase::kError:
      return "error";
    case Phase::kUnpaired:
      return "unpaired";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new phase has no case.
  return "disconnected";
}

std::string_view to_word(Connection connection) {
  return connection == Connection::kConnected ? "connected" : "disconnected";
}

std::string_view to_word(Reason reason) {
  switch (reason) {
    case Reason::kPairFailed:
      return "pair_failed";
    case Reason::kStartFailed:
      return "start_failed";
    case Reason::kProcessExited:
      return "process_exited";
    case Reason::kUserDisconnect:
      return "user_disconnect";
  }
  return "user_disconnect";
}

std::string to_compact_json(const ConnectionStatusV2& status) {
  // Keeps keys in insertion order, where plain nlohmann::json would sort them, so the order of
  // these assignments is the output order.
  nlohmann::ordered_json json;
  json["phase"] = to_word(status.phase);
  json["desired"] = to_word(status.desired);
  json["actual"] = to_word(status.actual);
  json["reason"] = status.reason ? nlohmann::ordered_json(to_word(*status.reason)) : nullptr;
  json["error"] = status.error ? nlohmann::ordered_json(*status.error) : nullptr;
  json["configured"] = status.configured;
  // An unknown folder is written as "", not null.
  json["rootDir"] = status.root_dir;
  json["keepAliveOnExit"] = status.keep_alive_on_exit;
  // Agent texts may carry invalid UTF-8; replace it rather than fail.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelvane
