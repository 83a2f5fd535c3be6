#include "routes.hpp"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "agent_api.hpp"
#include "browser_api.hpp"
#include "http_util.hpp"
#include "request_checks.hpp"
#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

using Handler = std::function<void(ServiceContext&, SoupServerMessage*)>;

// Keyed by (method, path); paths are matched exactly.
const std::map<std::pair<std::string, std::string>, Handler>& route_table() {
  static const std::map<std::pair<std::string, std::string>, Handler> table = {
      {{"GET", "/"}, [](auto&, auto* msg) { serve_page_file(msg, "page.html"); }},
      {{"GET", "/page.js"}, [](auto&, auto* msg) { serve_page_file(msg, "page.js"); }},
      {{"GET", "/page.css"}, [](auto&, auto* msg) { serve_page_file(msg, "page.css"); }},
      // Browsers ask for an icon on their own; "nothing" keeps their consoles quiet.
      {{"GET", "/favicon.ico"},
       [](auto&, auto* msg) { soup_server_message_set_status(msg, 204, nullptr); }},
      {{"GET", "/api/v1/session"}, [](auto& c, auto* msg) { get_session(c, msg); }},
      {{"POST", "/api/v1/session/pair-code"}, [](auto& c, auto* msg) { post_pair_code(c, msg); }},
      {{"DELETE", "/api/v1/session/pair-code"},
       [](auto& c, auto* msg) { delete_pair_code(c, msg); }},
      {{"GET", "/api/v1/session/files"}, [](auto& c, auto* msg) { get_folder_listing(c, msg); }},
      {{"GET", "/api/v1/session/file"}, [](auto& c, auto* msg) { get_file(c, msg); }},
      {{"POST", wire::kRedeemPath}, [](auto& c, auto* msg) { post_redeem(c, msg); }},
  };
  return table;
}

void check_head(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  check_request_head(*static_cast<ServiceContext*>(data), msg);
}

void dispatch(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& context = *static_cast<ServiceContext*>(data);
  const std::string method = soup_server_message_get_method(msg);
  auto route = route_table().find({method, path});
  if (route == route_table().end()) {
    for (const auto& [key, handler] : route_table()) {
      if (key.second == path) {
        reply_error(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "bad_method", texts::kBadMethod);
        return;
      }
    }
    reply_error(msg, SOUP_STATUS_NOT_FOUND, "not_found", texts::kNoSuchResource);
    return;
  }
  route->second(context, msg);
}

void authorize_link(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  authorize_agent_link(*static_cast<ServiceContext*>(data), msg);
}

void accept_link(SoupServer*, SoupServerMessage* msg, const char*,
                 SoupWebsocketConnection* connection, gpointer data) {
  accept_agent_link(*static_cast<ServiceContext*>(data), msg, connection);
}

void transfer(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  accept_transfer(*static_cast<ServiceContext*>(data), msg);
}

}  // namespace

void install_routes(SoupServer* server, ServiceContext& context) {
  // Early handlers run as soon as the headers are in; each path with a handler of its own needs
  // its own early one too (libsoup matches both by the same longest prefix).
  for (const char* path : {"/", wire::kAgentLinkPath, wire::kTransferPath}) {
    soup_server_add_early_handler(server, path, check_head, &context, nullptr);
  }
  soup_server_add_handler(server, "/", dispatch, &context, nullptr);
  // A compressed link message may inflate a thousandfold; the link's messages are small JSON.
  soup_server_remove_websocket_extension(server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  // libsoup runs the plain handler of a path before its WebSocket handshake and skips the
  // handshake when that handler has set a status: that is where the token is checked.
  soup_server_add_handler(server, wire::kAgentLinkPath, authorize_link, &context, nullptr);
  char* protocols[] = {const_cast<char*>(wire::kAgentLinkProtocol), nullptr};
  soup_server_add_websocket_handler(server, wire::kAgentLinkPath, nullptr, protocols, accept_link,
                                    &context, nullptr);
  soup_server_add_handler(server, wire::kTransferPath, transfer, &context, nullptr);
}

}  // namespace zelvane::service
