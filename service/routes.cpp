#include "routes.hpp"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "agent_api.hpp"
#include "browser_api.hpp"
#include "http_util.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

using Handler = std::function<void(ServiceContext&, SoupServerMessage*, GHashTable*)>;

// Keyed by (method, path); paths are matched exactly.
const std::map<std::pair<std::string, std::string>, Handler>& route_table() {
  static const std::map<std::pair<std::string, std::string>, Handler> table = {
      {{"GET", "/"}, [](auto&, auto* msg, auto*) { serve_page_file(msg, "page.html"); }},
      {{"GET", "/page.js"}, [](auto&, auto* msg, auto*) { serve_page_file(msg, "page.js"); }},
      {{"GET", "/page.css"}, [](auto&, auto* msg, auto*) { serve_page_file(msg, "page.css"); }},
      // Browsers ask for an icon on their own; "nothing" keeps their consoles quiet.
      {{"GET", "/favicon.ico"},
       [](auto&, auto* msg, auto*) { soup_server_message_set_status(msg, 204, nullptr); }},
      {{"GET", "/api/v1/session"}, [](auto& c, auto* msg, auto*) { get_session(c, msg); }},
      {{"POST", "/api/v1/session/pair-code"},
       [](auto& c, auto* msg, auto*) { post_pair_code(c, msg); }},
      {{"GET", "/api/v1/session/files"},
       [](auto& c, auto* msg, auto* q) { get_folder_listing(c, msg, q); }},
      {{"GET", "/api/v1/session/file"},
       [](auto& c, auto* msg, auto* q) { get_file_download(c, msg, q); }},
      {{"POST", wire::kRedeemPath}, [](auto& c, auto* msg, auto*) { post_redeem(c, msg); }},
  };
  return table;
}

bool passes_common_checks(ServiceContext& context, SoupServerMessage* msg) {
  if (context.loopback_only && !host_is_loopback_name(msg)) {
    reply_error(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "bad_host",
                "This service answers only to 127.0.0.1 or localhost.");
    return false;
  }
  return true;
}

void dispatch(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
              gpointer data) {
  auto& context = *static_cast<ServiceContext*>(data);
  if (!passes_common_checks(context, msg)) return;
  const std::string method = soup_server_message_get_method(msg);
  auto route = route_table().find({method, path});
  if (route == route_table().end()) {
    for (const auto& [key, handler] : route_table()) {
      if (key.second == path) {
        reply_error(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "bad_method", "Method not allowed.");
        return;
      }
    }
    reply_error(msg, SOUP_STATUS_NOT_FOUND, "not_found", "No such resource.");
    return;
  }
  if (method == "POST" && !is_same_origin_json_post(msg)) {
    reply_error(msg, SOUP_STATUS_FORBIDDEN, "bad_origin",
                "Requests that change state must be same-origin JSON.");
    return;
  }
  route->second(context, msg, query);
}

void authorize_link(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto& context = *static_cast<ServiceContext*>(data);
  if (!passes_common_checks(context, msg)) return;
  authorize_agent_link(context, msg);
}

void accept_link(SoupServer*, SoupServerMessage* msg, const char*,
                 SoupWebsocketConnection* connection, gpointer data) {
  accept_agent_link(*static_cast<ServiceContext*>(data), msg, connection);
}

}  // namespace

void install_routes(SoupServer* server, ServiceContext& context) {
  soup_server_add_handler(server, "/", dispatch, &context, nullptr);
  // libsoup runs the plain handler of a path before its WebSocket handshake and skips the
  // handshake when that handler has set a status: that is where the token is checked.
  soup_server_add_handler(server, wire::kAgentLinkPath, authorize_link, &context, nullptr);
  char* protocols[] = {const_cast<char*>(wire::kAgentLinkProtocol), nullptr};
  soup_server_add_websocket_handler(server, wire::kAgentLinkPath, nullptr, protocols, accept_link,
                                    &context, nullptr);
}

}  // namespace zelvane::service
