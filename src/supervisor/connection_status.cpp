#include "supervisor/connection_status.hpp"

#include <nlohmann/json.hpp>

namespace zelvane {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string to_compact_json(const ConnectionStatusV2& status) {
  nlohmann::ordered_json json;
  json["phase"] = status.phase;
  json["desired"] = status.desired;
  json["actual"] = status.actual;
  json["reason"] = optional_text(status.reason);
  json["error"] = optional_text(status.error);
  json["configured"] = status.configured;
  json["rootDir"] = status.root_dir;
  json["keepAliveOnExit"] = status.keep_alive_on_exit;
  // Agent texts may carry invalid UTF-8; replace it rather than fail.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelvane
