/*
 * Flattens a request's body into one block and parses it only after its size and nesting pass.
 */
#include "json_body.hpp"

#include <string_view>

#include "json_depth.hpp"
#include "request_checks.hpp"

namespace zelvane::service {

std::optional<nlohmann::json> read_json_object_body(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  if (body == nullptr) return std::nullopt;
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string_view text(data != nullptr ? data : "", size);
  std::optional<nlohmann::json> result;
  if (size <= kMaxBodyBytes && json_depth_within(text)) {
    // Without exceptions, malformed text yields a discarded value, which is_object() rejects too.
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_object()) result = std::move(json);
  }
  // `text` points into these bytes, so they are released only after parsing.
  g_bytes_unref(bytes);
  return result;
}

}  // namespace zelvane::service
