#include "agent_api.hpp"

#include <cstring>
#include <string>

#include "http_util.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

constexpr const char* kDeviceKey = "zelvane-device-id";
constexpr std::size_t kMaxDeviceNameLength = 128;
constexpr const char* kRetryAfterSeconds = "60";
constexpr unsigned kStatusTooManyRequests = 429;  // not among libsoup 3.2's named statuses

std::string string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void post_redeem(ServiceContext& context, SoupServerMessage* msg) {
  if (!is_same_origin_json_post(msg)) {
    reply_error(msg, SOUP_STATUS_FORBIDDEN, "bad_origin", "Send JSON from the agent.");
    return;
  }
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  auto request = nlohmann::json::parse(body->data, body->data + body->length, nullptr,
                                       /*allow_exceptions=*/false);
  const std::string code = request.is_object() ? string_member(request, "code") : "";
  if (code.empty()) {
    reply_error(msg, SOUP_STATUS_BAD_REQUEST, wire::kRefusalBadRequest,
                "The request needs a code.");
    return;
  }
  std::string name = string_member(request, "deviceName");
  if (name.size() > kMaxDeviceNameLength) name.resize(kMaxDeviceNameLength);

  const char* client = soup_server_message_get_remote_host(msg);
  auto outcome = context.registry.redeem(code, client == nullptr ? "" : client,
                                         name.empty() ? "Unnamed computer" : name, Clock::now());
  if (auto* failure = std::get_if<RedeemFailure>(&outcome)) {
    switch (*failure) {
      case RedeemFailure::unknown_code:
        reply_error(msg, SOUP_STATUS_NOT_FOUND, wire::kRefusalUnknownCode,
                    "The pairing code is not valid.");
        return;
      case RedeemFailure::expired_code:
        reply_error(msg, SOUP_STATUS_GONE, wire::kRefusalExpiredCode,
                    "The pairing code has expired.");
        return;
      case RedeemFailure::rate_limited:
        reply_error(msg, kStatusTooManyRequests, wire::kRefusalRateLimited,
                    "Too many wrong pairing codes; wait a minute.");
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Retry-After",
                                     kRetryAfterSeconds);
        return;
    }
  }
  const auto& redemption = std::get<Redemption>(outcome);
  if (redemption.replaced_device) {
    context.relay.detach(*redemption.replaced_device, wire::kCloseDeviceRevoked);
  }
  reply_json(msg, SOUP_STATUS_OK,
             {{"deviceId", redemption.device_id}, {"deviceToken", redemption.device_token}});
}

void authorize_agent_link(ServiceContext& context, SoupServerMessage* msg) {
  const char* header =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
  std::optional<std::string> device;
  if (header != nullptr && g_str_has_prefix(header, "Bearer ")) {
    device = context.registry.device_for_token(header + std::strlen("Bearer "));
  }
  if (!device) {
    reply_error(msg, SOUP_STATUS_UNAUTHORIZED, wire::kRefusalUnknownDevice,
                "This computer is not paired with this service.");
    return;
  }
  // Leaving the status unset lets libsoup go on with the WebSocket handshake.
  g_object_set_data_full(G_OBJECT(msg), kDeviceKey, g_strdup(device->c_str()), g_free);
}

void accept_agent_link(ServiceContext& context, SoupServerMessage* msg,
                       SoupWebsocketConnection* connection) {
  const char* device = static_cast<const char*>(g_object_get_data(G_OBJECT(msg), kDeviceKey));
  if (device == nullptr) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  context.relay.attach(device, connection);
}

}  // namespace zelvane::service
