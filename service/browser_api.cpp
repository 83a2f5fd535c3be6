#include "browser_api.hpp"

#include <optional>

#include "http_util.hpp"
#include "page_assets.hpp"

namespace zelvane::service {

namespace {

// The page loads nothing but its own files and talks only to this service.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const char* content_type_for(const std::string& name) {
  if (g_str_has_suffix(name.c_str(), ".html")) return "text/html; charset=utf-8";
  if (g_str_has_suffix(name.c_str(), ".js")) return "text/javascript; charset=utf-8";
  if (g_str_has_suffix(name.c_str(), ".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

std::optional<std::string> current_session(ServiceContext& context, SoupServerMessage* msg) {
  auto id = session_cookie(msg);
  if (!id || !context.registry.touch_session(*id, Clock::now())) return std::nullopt;
  return id;
}

std::string query_path(GHashTable* query) {
  if (query == nullptr) return "";
  const char* path = static_cast<const char*>(g_hash_table_lookup(query, "path"));
  return path == nullptr ? "" : path;
}

unsigned status_for_refusal(const std::string& code) {
  if (code == "invalid_path" || code == "outside_root" || code == "unreadable") {
    return SOUP_STATUS_FORBIDDEN;
  }
  if (code == "not_found") return SOUP_STATUS_NOT_FOUND;
  if (code == "too_large") return SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE;
  if (code == "no_root") return SOUP_STATUS_SERVICE_UNAVAILABLE;
  return SOUP_STATUS_BAD_REQUEST;
}

std::string string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Common path of both relayed requests: session, paired device, then the agent's answer.
void relay(ServiceContext& context, SoupServerMessage* msg, const std::string& op,
           const std::string& path,
           std::function<void(SoupServerMessage*, const nlohmann::json&)> on_success) {
  auto session = current_session(context, msg);
  if (!session) {
    reply_error(msg, SOUP_STATUS_UNAUTHORIZED, "no_session", "Open the page to start a session.");
    return;
  }
  auto device = context.registry.device_of_session(*session);
  if (!device) {
    reply_error(msg, SOUP_STATUS_CONFLICT, "not_paired", "No computer is paired yet.");
    return;
  }
  if (!context.relay.connected(device->device_id)) {
    reply_error(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "agent_offline",
                "The computer is not connected right now.");
    return;
  }
  soup_server_message_pause(msg);
  context.relay.forward(device->device_id, op, path, msg,
                        [msg, on_success = std::move(on_success)](RelayAnswer answer) {
                          if (auto* failure = std::get_if<RelayFailure>(&answer)) {
                            reply_error(msg, failure->http_status, failure->code, failure->message);
                          } else {
                            const auto& response = std::get<nlohmann::json>(answer);
                            auto ok = response.find("ok");
                            if (ok != response.end() && ok->is_boolean() && ok->get<bool>()) {
                              on_success(msg, response);
                            } else {
                              const std::string code = string_member(response, "code");
                              reply_error(msg, status_for_refusal(code),
                                          code.empty() ? "refused" : code,
                                          string_member(response, "message"));
                            }
                          }
                          soup_server_message_unpause(msg);
                        });
}

}  // namespace

void serve_page_file(SoupServerMessage* msg, const std::string& file_name) {
  auto it = page_assets().find(file_name);
  if (it == page_assets().end()) {
    reply_error(msg, SOUP_STATUS_NOT_FOUND, "not_found", "No such page.");
    return;
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(msg, content_type_for(file_name), SOUP_MEMORY_STATIC,
                                   it->second.data(), it->second.size());
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Content-Security-Policy", kPagePolicy);
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
}

void get_session(ServiceContext& context, SoupServerMessage* msg) {
  auto session = current_session(context, msg);
  if (!session) {
    reply_error(msg, SOUP_STATUS_UNAUTHORIZED, "no_session", "Open the page to start a session.");
    return;
  }
  nlohmann::json body = {{"device", nullptr}, {"pairCode", nullptr}};
  if (auto device = context.registry.device_of_session(*session)) {
    body["device"] = {{"deviceId", device->device_id},
                      {"name", device->name},
                      {"connected", context.relay.connected(device->device_id)},
                      {"rootName", context.relay.root_name(device->device_id)}};
  }
  if (auto code = context.registry.live_code(*session, Clock::now())) {
    body["pairCode"] = {{"code", code->code}, {"expiresInSeconds", code->expires_in.count()}};
  }
  reply_json(msg, SOUP_STATUS_OK, body);
}

void post_pair_code(ServiceContext& context, SoupServerMessage* msg) {
  const auto now = Clock::now();
  auto session = current_session(context, msg);
  if (!session) {
    session = context.registry.open_session(now);
    set_session_cookie(msg, *session);
  }
  PairCodeOffer offer = context.registry.issue_code(*session, now);
  reply_json(msg, SOUP_STATUS_CREATED,
             {{"code", offer.code}, {"expiresInSeconds", offer.expires_in.count()}});
}

void get_folder_listing(ServiceContext& context, SoupServerMessage* msg, GHashTable* query) {
  const std::string path = query_path(query);
  relay(context, msg, "list", path, [path](SoupServerMessage* msg, const nlohmann::json& answer) {
    auto entries = answer.find("entries");
    reply_json(
        msg, SOUP_STATUS_OK,
        {{"path", path},
         {"entries",
          entries != answer.end() && entries->is_array() ? *entries : nlohmann::json::array()}});
  });
}

void get_file_download(ServiceContext& context, SoupServerMessage* msg, GHashTable* query) {
  const std::string path = query_path(query);
  relay(context, msg, "read", path, [path](SoupServerMessage* msg, const nlohmann::json& answer) {
    const std::string encoded = string_member(answer, "contentBase64");
    gsize size = 0;
    guchar* bytes = g_base64_decode(encoded.c_str(), &size);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_TAKE,
                                     reinterpret_cast<char*>(bytes), size);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    gchar* escaped = g_uri_escape_string(name.c_str(), nullptr, FALSE);
    const std::string disposition = std::string("attachment; filename*=UTF-8''") + escaped;
    g_free(escaped);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Disposition", disposition.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  });
}

}  // namespace zelvane::service
