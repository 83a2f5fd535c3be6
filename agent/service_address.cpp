/*
 * Pins connections to one IP address while the URL keeps its host name. address_to_keep() reads
 * the address off an answered message, and new_service_session() later turns that text back into a
 * connectable, with the port taken from the URL.
 */
#include "service_address.hpp"

#include "pairing_client.hpp"
#include "session_bus.hpp"

namespace zelvane::agent {

namespace {

struct UrlParts {
  bool http = false;
  guint16 port = 0;
};

UrlParts parts_of(const std::string& api_base) {
  GUri* uri = g_uri_parse(api_base.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return {};
  UrlParts parts;
  parts.http = g_strcmp0(g_uri_get_scheme(uri), "http") == 0;
  const int port = g_uri_get_port(uri);
  parts.port = static_cast<guint16>(port > 0 ? port : (parts.http ? 80 : 443));
  g_uri_unref(uri);
  return parts;
}

}  // namespace

GSocketConnectable* kept_service_address(const std::string& api_base, const std::string& address) {
  if (address.empty()) return nullptr;
  GInetAddress* ip = g_inet_address_new_from_string(address.c_str());
  if (ip == nullptr) return nullptr;
  GSocketAddress* where = g_inet_socket_address_new(ip, parts_of(api_base).port);
  g_object_unref(ip);
  return G_SOCKET_CONNECTABLE(where);
}

SoupSession* new_service_session(const std::string& api_base, const std::string& address,
                                 guint timeout_seconds) {
  GSocketConnectable* kept = kept_service_address(api_base, address);
  // No proxy: the desktop's proxy settings are read over the session bus (see kDirect).
  SoupSession* session =
      soup_session_new_with_options("timeout", timeout_seconds, "user-agent", user_agent().c_str(),
                                    "proxy-resolver", kDirect, "remote-connectable", kept, nullptr);
  // The session holds its own reference, so ours is dropped here. With a null `kept` the session
  // resolves the host name as usual.
  if (kept != nullptr) g_object_unref(kept);
  return session;
}

std::string address_to_keep(const std::string& api_base, SoupMessage* msg) {
  if (!parts_of(api_base).http) return "";
  GSocketAddress* remote = soup_message_get_remote_address(msg);
  if (remote == nullptr || !G_IS_INET_SOCKET_ADDRESS(remote)) return "";
  gchar* text =
      g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
  std::string kept(text);
  g_free(text);
  return kept;
}

}  // namespace zelvane::agent
