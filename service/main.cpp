// The pairing service's entry: parse options, open the database, listen, announce the address,
// serve until a signal.

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app_identity.hpp"
#include "connections.hpp"
#include "data_dir.hpp"
#include "options.hpp"
#include "routes.hpp"
#include "service_context.hpp"
#include "sqlite_store.hpp"
#include "texts.hpp"

namespace {

using namespace zelvane::service;

// Codes and tickets are checked for expiry when they are used, so for them this period only
// decides how long dead entries stay in memory.
constexpr guint kPruneSeconds = 60;

// The source stays installed, so a second signal during shutdown finds GLib's handler still in
// place instead of the default action, which would kill the process midway.
gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

gboolean prune_registry(gpointer context) {
  // Codes and allowances run on the steady clock, sessions and tickets on wall seconds, which
  // still mean something after a restart.
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  auto pruned = static_cast<ServiceContext*>(context)->registry.prune(Clock::now(), wall);
  if (!pruned) g_warning("%s", pruned.error().c_str());
  return G_SOURCE_CONTINUE;
}

std::string url_for(GInetAddress* address, unsigned port) {
  gchar* text = g_inet_address_to_string(address);
  // A colon also separates the port, so an IPv6 address needs brackets: ::1 on port 8787 becomes
  // [::1]:8787.
  std::string host = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6
                         ? "[" + std::string(text) + "]"
                         : std::string(text);
  g_free(text);
  return "http://" + host + ":" + std::to_string(port) + "/";
}

// Every descriptor the system allows: a connection flood then meets the connection cap, which
// answers, long before the descriptor table is full.
rlim_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Only a successful call replaces `limit`, so the result is the number in force: soft 1024 and
    // hard 4096 give 4096, or 1024 if the raise is refused.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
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
    std::printf("zelvane-service %s\n", zelvane::identity::kVersion);
    return 0;
  }

  // Takes a literal IP address only, with no name lookup, so "localhost" ends here with an error.
  GInetAddress* address = g_inet_address_new_from_string(options->host.c_str());
  if (address == nullptr) {
    std::fprintf(stderr, "%s\n", texts::not_an_address(options->host).c_str());
    return 1;
  }
  auto database = database_path();
  // A failed database_path() is moved into the store's result, so the one check below covers both;
  // past it, `database` is known to hold a path.
  auto store = database ? open_sqlite_store(*database)
                        : zelvane::Result<std::unique_ptr<Store>>(std::move(database).take_error());
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    g_object_unref(address);
    return 1;
  }

  auto seed = (*store)->signing_key_seed();
  // No key comes out when the store cannot give a seed or when the seed does not parse; either way
  // the start ends here.
  auto signing_key = seed ? zelvane::wire::SigningKey::from_seed_hex(*seed) : std::nullopt;
  if (!signing_key) {
    std::fprintf(
        stderr, "%s\n",
        texts::database_damaged(*database, seed ? "no signing key" : seed.error()).c_str());
    g_object_unref(address);
    return 1;
  }

  const rlim_t descriptors = raise_descriptor_limit();
  ConnectionLimits limits;
  // The cap is worked out from the raised limit, so the raise has to come first.
  limits.max_connections = connection_cap(static_cast<std::size_t>(descriptors));

  SoupServer* server = soup_server_new("server-header", "zelvane-service", nullptr);
  auto connections = Connections::listen(server, address, options->port, limits);
  if (!connections) {
    std::fprintf(stderr, "%s\n", connections.error().c_str());
    g_object_unref(server);
    g_object_unref(address);
    return 1;
  }
  // Only now: a refused start says one sentence and nothing else.
  g_message("%s", texts::descriptor_limit(descriptors, limits.max_connections).c_str());
  // The context gets a bare pointer to the connections, so they have to outlive it; the shutdown
  // below keeps that order.
  auto context = std::make_unique<ServiceContext>(
      **store, options->code_lifetime, connections->get(), g_inet_address_get_is_loopback(address),
      *signing_key, DownloadPace{options->download_floor, options->download_window},
      zelvane::wire::PingPolicy{options->ping_period, options->missed_pings});
  install_routes(server, *context);

  if (!context->loopback_only) {
    std::fprintf(stderr, "%s\n", texts::not_loopback_warning(options->host).c_str());
  }
  // Tests and scripts read this line to learn the port; keep its shape.
  std::printf("zelvane-service listening on %s\n",
              url_for(address, (*connections)->port()).c_str());
  // Into a pipe, stdout is fully buffered: without the flush a waiting script would not see the
  // line until exit.
  std::fflush(stdout);
  g_object_unref(address);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit_loop, loop);
  g_unix_signal_add(SIGINT, quit_loop, loop);
  // The timer holds a bare pointer and is not removed. It fires only while the loop runs, so the
  // context may be freed only after g_main_loop_run() returns.
  g_timeout_add_seconds(kPruneSeconds, prune_registry, context.get());
  g_main_loop_run(loop);

  // The links and downloads close first, then every connection, then the listener.
  context.reset();
  soup_server_disconnect(server);
  connections->reset();
  g_object_unref(server);
  g_main_loop_unref(loop);
  return 0;
}
