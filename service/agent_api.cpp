#include "agent_api.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "http_util.hpp"
#include "json_body.hpp"
#include "link_proof.hpp"
#include "relay_answers.hpp"
#include "request_screen.hpp"
#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

constexpr const char* kGateKey = "zelvane-link-gate";
constexpr std::size_t kMaxDeviceNameBytes = 128;
// Longer than any code as typed, short enough that no guess costs memory.
constexpr std::size_t kMaxTypedCodeBytes = 64;
// An agent sends its proof as soon as it has checked the service's; this is for a loaded machine.
constexpr guint kProofWaitSeconds = 10;

std::string string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string header(SoupServerMessage* msg, const char* name) {
  const char* value =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return value != nullptr ? value : "";
}

// The device a link or transfer request names, if the service knows it; answers otherwise.
std::optional<DeviceInfo> named_device(ServiceContext& context, SoupServerMessage* msg) {
  const std::string device_id = header(msg, wire::kDeviceHeader);
  if (!wire::is_token(device_id) ||
      !wire::is_hex_of(header(msg, wire::kNonceHeader), wire::kNonceBytes)) {
    reply_error(msg, SOUP_STATUS_BAD_REQUEST, wire::kRefusalBadRequest, texts::kNeedsDeviceNonce);
    return std::nullopt;
  }
  auto device = context.registry.device(device_id);
  if (!device) {
    g_warning("%s", device.error().c_str());
    reply_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "storage_failed", texts::kStorageFailed);
    return std::nullopt;
  }
  if (!device->has_value()) {
    reply_error(msg, SOUP_STATUS_UNAUTHORIZED, wire::kRefusalUnknownDevice, texts::kUnknownDevice);
    return std::nullopt;
  }
  return **device;
}

// Whether `msg` is a WebSocket upgrade that offers the link's subprotocol. libsoup answers a
// handshake it refuses with 400 and every header the handler set, the proof included, and admits
// one that offers no subprotocol at all; so it is judged here, before anything is signed.
bool asks_for_link(SoupServerMessage* msg) {
  char* protocols[] = {const_cast<char*>(wire::kAgentLinkProtocol), nullptr};
  if (!soup_websocket_server_check_handshake(msg, nullptr, protocols, nullptr, nullptr)) {
    return false;
  }
  const char* offered = soup_message_headers_get_list(soup_server_message_get_request_headers(msg),
                                                      "Sec-WebSocket-Protocol");
  return offered != nullptr && soup_header_contains(offered, wire::kAgentLinkProtocol);
}

// Closes every link of a device the service has just forgotten, proven or waiting for its proof.
void end_links_of_revoked_device(ServiceContext& context, const std::string& device_id);

}  // namespace

// A link between the handshake and the agent's proof. Owns a reference on the connection until
// it hands it to the relay or ends it; deletes itself then.
struct LinkGate {
  ServiceContext* context = nullptr;
  SoupWebsocketConnection* connection = nullptr;
  HeadScreen* screen = nullptr;  // what the connection is read through; may be null
  std::string device_id;
  std::string agent_transcript;  // what the agent must sign
  guint timer = 0;

  void wait_for_proof(SoupWebsocketConnection* upgraded, HeadScreen* upgraded_screen) {
    connection = SOUP_WEBSOCKET_CONNECTION(g_object_ref(upgraded));
    screen = upgraded_screen;
    soup_websocket_connection_set_max_incoming_payload_size(connection, wire::kMaxLinkProofBytes);
    g_signal_connect(connection, "message", G_CALLBACK(on_message), this);
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), this);
    timer = g_timeout_add_seconds(kProofWaitSeconds, on_late, this);
    context->waiting_links.emplace(device_id, this);
  }

  void admit() {
    release();
    // The proof holds: from now on the link carries listings, up to the link's cap.
    if (screen != nullptr) screen->widen_link_messages(wire::kMaxLinkMessageBytes);
    context->relay.attach(device_id, connection);
    // A newly paired computer has now shown it holds its pairing: the one it replaces goes.
    auto replaced = context->registry.confirm_link(device_id);
    if (!replaced) {
      g_warning("%s", replaced.error().c_str());
    } else if (*replaced) {
      end_links_of_revoked_device(*context, **replaced);
    }
    finish();
  }

  void refuse(gushort close_code) {
    release();
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection, close_code, nullptr);
    }
    finish();
  }

  // Whether the device, as the store knows it now, signed `proof`: a device revoked since the
  // upgrade is gone from the store, and its old key proves nothing any more.
  bool proves_device(const std::string& proof) {
    auto device = context->registry.device(device_id);
    if (!device) {
      g_warning("%s", device.error().c_str());
      return false;
    }
    return device->has_value() &&
           wire::signature_is_valid((*device)->public_key, agent_transcript, proof);
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
    auto* gate = static_cast<LinkGate*>(data);
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    auto message = type == SOUP_WEBSOCKET_DATA_TEXT
                       ? parse_agent_message(std::string_view(text, size))
                       : std::nullopt;
    if (message && string_member(*message, "type") == "proof" &&
        gate->proves_device(string_member(*message, "proof"))) {
      gate->admit();
    } else {
      gate->refuse_proof();
    }
  }
  static void on_closed(SoupWebsocketConnection*, gpointer data) {
    static_cast<LinkGate*>(data)->refuse_proof();
  }
  static gboolean on_late(gpointer data) {
    auto* gate = static_cast<LinkGate*>(data);
    gate->timer = 0;
    gate->refuse_proof();
    return G_SOURCE_REMOVE;
  }

 private:
  void refuse_proof() {
    g_message("%s", texts::link_proof_refused(device_id).c_str());
    refuse(SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION);
  }

  // Stops listening and waiting: nothing more reaches this gate.
  void release() {
    g_signal_handlers_disconnect_by_data(connection, this);
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    auto [first, last] = context->waiting_links.equal_range(device_id);
    for (auto it = first; it != last; ++it) {
      if (it->second == this) {
        context->waiting_links.erase(it);
        break;
      }
    }
  }

  void finish() {
    g_object_unref(connection);
    delete this;
  }
};

namespace {

void end_links_of_revoked_device(ServiceContext& context, const std::string& device_id) {
  context.relay.detach(device_id, wire::kCloseDeviceRevoked);
  std::vector<LinkGate*> waiting;
  auto [first, last] = context.waiting_links.equal_range(device_id);
  for (auto it = first; it != last; ++it)
    waiting.push_back(it->second);
  for (LinkGate* gate : waiting)
    gate->refuse(wire::kCloseDeviceRevoked);
}

}  // namespace

void post_redeem(ServiceContext& context, SoupServerMessage* msg) {
  auto request = read_json_object_body(msg);
  const std::string code = request ? string_member(*request, "code") : "";
  if (code.empty() || code.size() > kMaxTypedCodeBytes) {
    reply_error(msg, SOUP_STATUS_BAD_REQUEST, wire::kRefusalBadRequest, texts::kNeedsCode);
    return;
  }
  const std::string device_key = string_member(*request, "deviceKey");
  if (!wire::is_hex_of(device_key, wire::kKeyBytes)) {
    // An agent from before keys were exchanged: it must be updated, and no code is spent on it.
    reply_error(msg, SOUP_STATUS_BAD_REQUEST, wire::kRefusalBadRequest, texts::kNeedsDeviceKey);
    return;
  }
  std::string name = capped_text(string_member(*request, "deviceName"), kMaxDeviceNameBytes);
  auto outcome = context.registry.redeem(code, name.empty() ? "Unnamed computer" : name, device_key,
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
  // The session's device keeps serving until the new one links; only a device that was itself
  // waiting to take its place is cut off now.
  if (redemption.revoked_device) {
    end_links_of_revoked_device(context, *redemption.revoked_device);
  }
  reply_json(
      msg, SOUP_STATUS_OK,
      {{"deviceId", redemption.device_id}, {"serviceKey", context.signing_key.public_hex()}});
}

void authorize_agent_link(ServiceContext& context, SoupServerMessage* msg) {
  auto device = named_device(context, msg);
  if (!device) return;
  if (!asks_for_link(msg)) {
    reply_error(msg, SOUP_STATUS_BAD_REQUEST, wire::kRefusalBadRequest, texts::kNotALinkUpgrade);
    return;
  }
  const std::string agent_nonce = header(msg, wire::kNonceHeader);
  const std::string service_nonce = wire::random_nonce();
  SoupMessageHeaders* answer = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(answer, wire::kNonceHeader, service_nonce.c_str());
  soup_message_headers_replace(
      answer, wire::kProofHeader,
      context.signing_key
          .sign(wire::link_service_transcript(device->device_id, agent_nonce, service_nonce))
          .c_str());
  auto* gate = new LinkGate();
  gate->context = &context;
  gate->device_id = device->device_id;
  gate->agent_transcript =
      wire::link_agent_transcript(device->device_id, agent_nonce, service_nonce);
  // Leaving the status unset lets libsoup go on with the WebSocket handshake.
  g_object_set_data_full(G_OBJECT(msg), kGateKey, gate,
                         [](gpointer data) { delete static_cast<LinkGate*>(data); });
}

void accept_agent_link(ServiceContext& context, SoupServerMessage* msg,
                       SoupWebsocketConnection* connection) {
  auto* gate = static_cast<LinkGate*>(g_object_steal_data(G_OBJECT(msg), kGateKey));
  if (gate == nullptr) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  // The link keeps its own pings; an agent waiting quietly for requests is not idle.
  gate->wait_for_proof(connection,
                       context.connections->release(msg, Connections::Next::agent_link));
}

void accept_transfer(ServiceContext& context, SoupServerMessage* msg) {
  if (!g_str_equal(soup_server_message_get_method(msg), "GET")) {
    reply_error(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "bad_method", texts::kBadMethod);
    return;
  }
  auto device = named_device(context, msg);
  if (!device) return;
  const std::string transfer_id = header(msg, wire::kTransferHeader);
  const std::string proof = context.signing_key.sign(wire::transfer_service_transcript(
      device->device_id, transfer_id, header(msg, wire::kNonceHeader)));
  context.downloads.accept_transfer(device->device_id, msg, proof);
}

}  // namespace zelvane::service
