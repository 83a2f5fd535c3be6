// Raw bytes from a client, handled by the real service in-process: the connection layer, the
// checks on the headers, the routes, the registry over an in-memory database, the relay (no agent
// is connected, so relayed calls end at once). In an input, "@SESSION@" and "@DEVICE@" stand for a
// paired browser session's secret and its device's id, so the seeds reach what lies behind them:
// session calls, pair codes, redemptions, the agent's WebSocket (its frames included) and
// transfers.

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "connections.hpp"
#include "link_proof.hpp"
#include "routes.hpp"
#include "service_context.hpp"
#include "sqlite_store.hpp"

namespace {

using namespace zelvane::service;

// Enough turns of the main loop for any request to be answered; a connection the service keeps
// open longer (a WebSocket) is simply dropped by this side.
constexpr int kMaxTurns = 4000;

struct World {
  SoupServer* server = nullptr;
  std::unique_ptr<Store> store;
  std::unique_ptr<Connections> connections;
  std::unique_ptr<ServiceContext> context;
  std::string session;
  std::string device;
};

World* make_world() {
  g_log_set_writer_func(
      [](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
      nullptr, nullptr);
  auto* world = new World;
  world->server = soup_server_new("server-header", "zelvane-service", nullptr);
  auto store = open_sqlite_store(":memory:");
  if (!store) std::abort();
  world->store = std::move(*store);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  auto connections = Connections::listen(world->server, loopback, 0, ConnectionLimits{});
  g_object_unref(loopback);
  if (!connections) std::abort();
  world->connections = std::move(*connections);
  auto seed = world->store->signing_key_seed();
  if (!seed) std::abort();
  auto signing_key = zelvane::wire::SigningKey::from_seed_hex(*seed);
  if (!signing_key) std::abort();
  world->context = std::make_unique<ServiceContext>(*world->store, std::chrono::seconds(600),
                                                    world->connections.get(), true, *signing_key);
  install_routes(world->server, *world->context);

  const auto now = Clock::now();
  auto opened = world->context->registry.open_session("fuzz", now, 0);
  if (!opened) std::abort();
  if (!opened->has_value()) std::abort();
  world->session = **opened;
  auto code = world->context->registry.issue_code(SessionKey::of_secret(world->session), now);
  const auto device_key = zelvane::wire::SigningKey::generate();
  auto redeemed =
      world->context->registry.redeem(code.code, "fuzz device", device_key.public_hex(), now, 0);
  if (!redeemed) std::abort();
  world->device = std::get<Redemption>(*redeemed).device_id;
  return world;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = make_world();
  std::string input(reinterpret_cast<const char*>(data), size);
  replace_all(input, "@SESSION@", world->session);
  replace_all(input, "@DEVICE@", world->device);

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  GSocket* served = g_socket_new_from_fd(ends[0], nullptr);
  if (served == nullptr) std::abort();
  world->connections->adopt(served);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);

  size_t written = 0;
  bool ended = false;
  for (int turn = 0; turn < kMaxTurns && !ended; ++turn) {
    if (written < input.size()) {
      ssize_t n = send(ends[1], input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) shutdown(ends[1], SHUT_WR);
    }
    g_main_context_iteration(nullptr, FALSE);
    char answer[65536];
    ssize_t n = recv(ends[1], answer, sizeof answer, 0);
    ended = n == 0 || (n < 0 && errno != EAGAIN);
  }
  close(ends[1]);
  // Lets the service notice the end and let go of the connection.
  for (int turn = 0; turn < 64; ++turn)
    g_main_context_iteration(nullptr, FALSE);
  return 0;
}
