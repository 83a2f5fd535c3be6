#include "agent_api.hpp"

#include <chrono>
#include <cstring>
#include <string>

#include "http_util.hpp"
#include "json_body.hpp"
#include "relay_answers.hpp"
#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

constexpr const char* kDeviceKey = "zelvane-device-id";
constexpr std::size_t kMaxDeviceNameBytes = 128;
// Longer than any code as typed, short enough that no guess costs memory.
constexpr std::size_t kMaxTypedCodeBytes = 64;

std::string string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The device whose token the request carries; answers 401 (or 500) and returns nothing otherwise.
std::optional<std::string> authorized_device(ServiceContext& context, SoupServerMessage* msg) {
  const char* header =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
  if (header != nullptr && g_str_has_prefix(header, "Bearer ")) {
    auto device = context.registry.device_for_token(header + std::strlen("Bearer "));
    if (!device) {
      g_warning("%s", device.error().c_str());
      reply_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "storage_failed", texts::kStorageFailed);
      return std::nullopt;
    }
    if (device->has_value()) return *device;
  }
  reply_error(msg, SOUP_STATUS_UNAUTHORIZED, wire::kRefusalUnknownDevice, texts::kUnknownDevice);
  return std::nullopt;
}

}  // namespace

void post_redeem(ServiceContext& context, SoupServerMessage* msg) {
  auto request = read_json_object_body(msg);
  const std::string code = request ? string_member(*request, "code") : "";
  if (code.empty() || code.size() > kMaxTypedCodeBytes) {
    reply_error(msg, SOUP_STATUS_BAD_REQUEST, wire::kRefusalBadRequest, texts::kNeedsCode);
    return;
  }
  std::string name = capped_text(string_member(*request, "deviceName"), kMaxDeviceNameBytes);
  auto outcome = context.registry.redeem(code, name.empty() ? "Unnamed computer" : name,
                                         Clock::now(), wall_now());
  if (!outcome) {
    g_warning("%s", outcome.error().c_str());
    reply_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "storage_failed", texts::kStorageFailed);
    return;
  }
  if (auto* failure = std::get_if<RedeemFailure>(&*outcome)) {
    if (*failure == RedeemFailure::expired_code) {
      reply_error(msg, SOUP_STATUS_GONE, wire::kRefusalExpiredCode, texts::kExpiredCode);
    } else {
      reply_error(msg, SOUP_STATUS_NOT_FOUND, wire::kRefusalUnknownCode, texts::kUnknownCode);
    }
    return;
  }
  const auto& redemption = std::get<Redemption>(*outcome);
  if (redemption.replaced_device) {
    context.relay.detach(*redemption.replaced_device, wire::kCloseDeviceRevoked);
  }
  reply_json(msg, SOUP_STATUS_OK,
             {{"deviceId", redemption.device_id}, {"deviceToken", redemption.device_token}});
}

void authorize_agent_link(ServiceContext& context, SoupServerMessage* msg) {
  auto device = authorized_device(context, msg);
  if (!device) return;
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
  // The link keeps its own pings; an agent waiting quietly for requests is not idle.
  context.connections->release(msg);
  context.relay.attach(device, connection);
}

void accept_transfer(ServiceContext& context, SoupServerMessage* msg) {
  if (!g_str_equal(soup_server_message_get_method(msg), "GET")) {
    reply_error(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "bad_method", texts::kBadMethod);
    return;
  }
  auto device = authorized_device(context, msg);
  if (!device) return;
  context.downloads.accept_transfer(*device, msg);
}

}  // namespace zelvane::service
