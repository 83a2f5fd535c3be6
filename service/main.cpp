// The pairing service's entry: parse options, listen, announce the address, serve until a signal.

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <string>
#include <vector>

#include "options.hpp"
#include "routes.hpp"
#include "service_context.hpp"

namespace {

using namespace zelvane::service;

constexpr guint kPruneSeconds = 60;

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

gboolean prune_registry(gpointer context) {
  static_cast<ServiceContext*>(context)->registry.prune(Clock::now());
  return G_SOURCE_CONTINUE;
}

std::string url_for(GInetAddress* address, unsigned port) {
  gchar* text = g_inet_address_to_string(address);
  std::string host = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6
                         ? "[" + std::string(text) + "]"
                         : std::string(text);
  g_free(text);
  return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_service_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "zelvane-service: %s\n%s", options.error().c_str(), kServiceHint);
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(kServiceUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("zelvane-service %s\n", ZELVANE_VERSION);
    return 0;
  }

  GInetAddress* address = g_inet_address_new_from_string(options->host.c_str());
  if (address == nullptr) {
    std::fprintf(stderr, "The host %s is not an IP address.\n", options->host.c_str());
    return 1;
  }
  ServiceContext context{Registry(options->code_lifetime), {}, true};
  context.loopback_only = g_inet_address_get_is_loopback(address);

  SoupServer* server = soup_server_new("server-header", "zelvane-service", nullptr);
  install_routes(server, context);
  GSocketAddress* socket_address = g_inet_socket_address_new(address, options->port);
  GError* error = nullptr;
  if (!soup_server_listen(server, socket_address, static_cast<SoupServerListenOptions>(0),
                          &error)) {
    std::fprintf(stderr, "Cannot listen on %s port %u: %s\n", options->host.c_str(), options->port,
                 error->message);
    return 1;
  }
  g_object_unref(socket_address);

  unsigned port = options->port;
  if (GSList* uris = soup_server_get_uris(server); uris != nullptr) {
    port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  if (!context.loopback_only) {
    std::fprintf(stderr,
                 "Warning: listening beyond this computer; anyone who reaches %s can ask for "
                 "pair codes, and traffic is not encrypted.\n",
                 options->host.c_str());
  }
  // Tests and scripts read this line to learn the port; keep its shape.
  std::printf("zelvane-service listening on %s\n", url_for(address, port).c_str());
  std::fflush(stdout);
  g_object_unref(address);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit_loop, loop);
  g_unix_signal_add(SIGINT, quit_loop, loop);
  g_timeout_add_seconds(kPruneSeconds, prune_registry, &context);
  g_main_loop_run(loop);

  soup_server_disconnect(server);
  g_object_unref(server);
  g_main_loop_unref(loop);
  return 0;
}
