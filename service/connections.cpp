#include "connections.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "listening_sockets.hpp"
#include "request_screen.hpp"
#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

// Descriptors kept back from the cap: standard streams, the main loop's wake-ups, the database
// and its journal, the listening sockets, and a few to accept and refuse with.
constexpr std::size_t kReservedDescriptors = 24;
constexpr std::size_t kMaxConnectionsEver = 1000;
// A full descriptor table empties as connections close; until then, look again this often.
constexpr guint kRearmAfterMs = 100;
// At most this many accepts per wake-up, so a flood cannot starve the rest of the loop.
constexpr int kAcceptsPerWakeup = 64;
constexpr auto kRefusalLogInterval = std::chrono::seconds(10);

// Written as is to a connection above the cap: it has sent nothing yet, and will get nothing else.
constexpr std::string_view kOverCapResponse =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: application/json\r\n"
    "Content-Length: 84\r\n"
    "Retry-After: 5\r\n"
    "Connection: close\r\n"
    "\r\n"
    "{\"error\":\"too_many_connections\",\"message\":\"The service is busy; try again shortly.\"}";
static_assert(kOverCapResponse.size() - kOverCapResponse.find("\r\n\r\n") - 4 == 84);

}  // namespace

std::size_t connection_cap(std::size_t descriptor_limit) {
  if (descriptor_limit <= kReservedDescriptors + 1) return 1;
  return std::min(kMaxConnectionsEver, descriptor_limit - kReservedDescriptors);
}

enum class Phase {
  awaiting_request,  // nothing or part of a request has arrived; the request deadline runs
  busy,              // a request is being answered; the stall deadline runs
  idle,              // kept alive between requests; the idle deadline runs
  released,          // handed to another owner (or being closed): no deadline here
};

struct Connections::Connection {
  Connections* owner = nullptr;
  GSocket* socket = nullptr;       // a reference of ours
  GSocketAddress* peer = nullptr;  // a reference of ours; libsoup hands the same object back
  GObject* stream = nullptr;       // libsoup's; weakly referenced, so its end tells ours
  HeadScreen* screen = nullptr;    // what libsoup reads through; lives as long as the stream
  Phase phase = Phase::awaiting_request;
  SteadyClock::time_point deadline;
  GSource* idle_watch = nullptr;
};

struct Connections::ListeningSocket {
  Connections* owner = nullptr;
  GSocket* socket = nullptr;  // a reference of ours
  GSource* accept_source = nullptr;
  guint rearm_source = 0;
};

Result<std::unique_ptr<Connections>> Connections::listen(SoupServer* server, GInetAddress* address,
                                                         unsigned port, ConnectionLimits limits) {
  auto sockets = open_listening_sockets(address, port);
  if (!sockets) return std::move(sockets).take_error();
  std::unique_ptr<Connections> connections(new Connections(server, *sockets, limits));
  if (GSocketAddress* bound = g_socket_get_local_address(sockets->front(), nullptr)) {
    connections->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
  }
  return connections;
}

Connections::Connections(SoupServer* server, const std::vector<GSocket*>& listeners,
                         ConnectionLimits limits)
    : server_(server), limits_(limits) {
  g_signal_connect(server_, "request-read", G_CALLBACK(on_request_read), this);
  g_signal_connect(server_, "request-finished", G_CALLBACK(on_request_done), this);
  g_signal_connect(server_, "request-aborted", G_CALLBACK(on_request_done), this);
  for (GSocket* socket : listeners) {
    listeners_.push_back(std::make_unique<ListeningSocket>(ListeningSocket{this, socket}));
    watch_listener(*listeners_.back());
  }
  sweep_source_ = g_timeout_add_seconds(1, on_sweep, this);
}

Connections::~Connections() {
  g_signal_handlers_disconnect_by_data(server_, this);
  for (auto& listener : listeners_) {
    if (listener->accept_source != nullptr) {
      g_source_destroy(listener->accept_source);
      g_source_unref(listener->accept_source);
    }
    if (listener->rearm_source != 0) g_source_remove(listener->rearm_source);
  }
  if (sweep_source_ != 0) g_source_remove(sweep_source_);
  for (auto& [peer, connection] : by_peer_) {
    stop_idle_watch(*connection);
    g_object_weak_unref(connection->stream, on_gone, connection.get());
    g_object_unref(connection->socket);
    g_object_unref(connection->peer);
  }
  by_peer_.clear();
  for (auto& listener : listeners_) {
    g_socket_close(listener->socket, nullptr);
    g_object_unref(listener->socket);
  }
}

void Connections::watch_listener(ListeningSocket& listener) {
  listener.accept_source = g_socket_create_source(listener.socket, G_IO_IN, nullptr);
  g_source_set_callback(listener.accept_source, G_SOURCE_FUNC(on_acceptable), &listener, nullptr);
  g_source_attach(listener.accept_source, nullptr);
}

gboolean Connections::on_acceptable(GSocket*, GIOCondition, gpointer listener) {
  auto* socket = static_cast<ListeningSocket*>(listener);
  socket->owner->accept_from(*socket);
  return G_SOURCE_CONTINUE;
}

gboolean Connections::on_rearm(gpointer listener) {
  auto* socket = static_cast<ListeningSocket*>(listener);
  socket->rearm_source = 0;
  socket->owner->watch_listener(*socket);
  return G_SOURCE_REMOVE;
}

void Connections::accept_from(ListeningSocket& listener) {
  for (int round = 0; round < kAcceptsPerWakeup; ++round) {
    int fd =
        accept4(g_socket_get_fd(listener.socket), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // EMFILE, ENFILE, ENOBUFS, ENOMEM: the connection waits in the backlog. Stop watching (the
      // socket stays readable, so watching would spin) and look again shortly.
      if (const auto now = SteadyClock::now();
          now - last_accept_failure_log_ >= kRefusalLogInterval) {
        last_accept_failure_log_ = now;
        g_warning("%s", texts::accept_failed(errno).c_str());
      }
      g_source_destroy(listener.accept_source);
      g_source_unref(listener.accept_source);
      listener.accept_source = nullptr;
      listener.rearm_source = g_timeout_add(kRearmAfterMs, on_rearm, &listener);
      return;
    }
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(fd, &error);
    if (socket == nullptr) {
      g_warning("%s", texts::accept_setup_failed(error->message).c_str());
      g_error_free(error);
      ::close(fd);
      continue;
    }
    adopt(socket);
  }
}

void Connections::adopt(GSocket* socket) {
  if (by_peer_.size() >= limits_.max_connections) {
    refuse_over_cap(socket);
    return;
  }
  GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
  GSocketAddress* peer = g_socket_get_remote_address(socket, nullptr);
  if (local == nullptr || peer == nullptr) {
    g_clear_object(&local);
    g_clear_object(&peer);
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
    return;
  }
  GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
  auto connection = std::make_unique<Connection>();
  connection->owner = this;
  connection->socket = socket;
  connection->peer = peer;
  connection->stream = G_OBJECT(stream);
  connection->deadline = SteadyClock::now() + limits_.request_deadline;
  g_object_weak_ref(connection->stream, on_gone, connection.get());
  by_peer_[peer] = std::move(connection);
  GIOStream* screened = screened_stream(G_IO_STREAM(stream), socket, &by_peer_[peer]->screen);
  GError* error = nullptr;
  if (!soup_server_accept_iostream(server_, screened, local, peer, &error)) {
    g_warning("%s", texts::accept_setup_failed(error->message).c_str());
    g_error_free(error);
    g_io_stream_close(screened, nullptr, nullptr);
  }
  g_object_unref(screened);
  g_object_unref(local);
  g_object_unref(stream);
}

void Connections::refuse_over_cap(GSocket* socket) {
  (void)g_socket_send_with_blocking(socket, kOverCapResponse.data(), kOverCapResponse.size(), FALSE,
                                    nullptr, nullptr);
  g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
  const auto now = SteadyClock::now();
  if (now - last_refusal_log_ >= kRefusalLogInterval) {
    last_refusal_log_ = now;
    g_warning("%s", texts::connection_cap_reached(limits_.max_connections).c_str());
  }
}

void Connections::on_gone(gpointer data, GObject*) {
  auto* connection = static_cast<Connection*>(data);
  Connections* owner = connection->owner;
  auto it = owner->by_peer_.find(connection->peer);
  if (it == owner->by_peer_.end()) return;
  owner->stop_idle_watch(*connection);
  g_object_unref(connection->socket);
  g_object_unref(connection->peer);
  owner->by_peer_.erase(it);
}

Connections::Connection* Connections::find(SoupServerMessage* msg) {
  auto it = by_peer_.find(soup_server_message_get_remote_address(msg));
  return it == by_peer_.end() ? nullptr : it->second.get();
}

void Connections::on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto* connections = static_cast<Connections*>(self);
  Connection* connection = connections->find(msg);
  if (connection == nullptr || connection->phase == Phase::released) return;
  // libsoup 3.2 never lets go of a kept-alive connection once its client has closed it (or once
  // the idle deadline shut it): its descriptor and its slot would stay for good, and a thousand
  // page visits would fill the cap. So every answer ends its connection, which libsoup does free;
  // on loopback a new connection per request costs next to nothing. The two upgrade paths (the
  // agent's link, a transfer) answer 101 with their own Connection header, or refuse with
  // reply_json, which ends the connection too.
  const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
  if (!g_str_equal(path, wire::kAgentLinkPath) && !g_str_equal(path, wire::kTransferPath)) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                 "close");
  }
  connections->stop_idle_watch(*connection);
  connection->phase = Phase::busy;
  connection->deadline = SteadyClock::now() + connections->limits_.stall_deadline;
  g_signal_connect(msg, "wrote-headers", G_CALLBACK(on_progress), connections);
  g_signal_connect(msg, "wrote-body-data", G_CALLBACK(on_body_progress), connections);
}

void Connections::on_progress(SoupServerMessage* msg, gpointer self) {
  auto* connections = static_cast<Connections*>(self);
  Connection* connection = connections->find(msg);
  if (connection == nullptr || connection->phase != Phase::busy) return;
  connection->deadline = SteadyClock::now() + connections->limits_.stall_deadline;
}

void Connections::on_body_progress(SoupServerMessage* msg, guint, gpointer self) {
  on_progress(msg, self);
}

void Connections::on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto* connections = static_cast<Connections*>(self);
  Connection* connection = connections->find(msg);
  if (connection == nullptr || connection->phase == Phase::released) return;
  connections->become_idle(*connection);
}

void Connections::become_idle(Connection& connection) {
  connection.phase = Phase::idle;
  connection.deadline = SteadyClock::now() + limits_.idle_deadline;
  stop_idle_watch(connection);
  // The next request's first byte starts its own, shorter deadline.
  connection.idle_watch = g_socket_create_source(connection.socket, G_IO_IN, nullptr);
  g_source_set_callback(connection.idle_watch, G_SOURCE_FUNC(on_idle_readable), &connection,
                        nullptr);
  g_source_attach(connection.idle_watch, nullptr);
}

gboolean Connections::on_idle_readable(GSocket*, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  if (connection->phase == Phase::idle) {
    connection->phase = Phase::awaiting_request;
    connection->deadline = SteadyClock::now() + connection->owner->limits_.request_deadline;
  }
  g_source_unref(connection->idle_watch);
  connection->idle_watch = nullptr;
  return G_SOURCE_REMOVE;
}

void Connections::stop_idle_watch(Connection& connection) {
  if (connection.idle_watch == nullptr) return;
  g_source_destroy(connection.idle_watch);
  g_source_unref(connection.idle_watch);
  connection.idle_watch = nullptr;
}

gboolean Connections::on_sweep(gpointer self) {
  auto* connections = static_cast<Connections*>(self);
  const auto now = SteadyClock::now();
  for (auto& [peer, connection] : connections->by_peer_) {
    if (connection->phase != Phase::released && now >= connection->deadline) {
      connections->close(*connection);
    }
  }
  return G_SOURCE_CONTINUE;
}

void Connections::close(Connection& connection) {
  // Shut down, not closed: the descriptor stays libsoup's until it lets go, so its number cannot
  // be reused under it; its next read or write fails and it cleans up as for any lost peer.
  stop_idle_watch(connection);
  connection.phase = Phase::released;
  g_socket_shutdown(connection.socket, TRUE, TRUE, nullptr);
}

HeadScreen* Connections::release(SoupServerMessage* msg, Next next) {
  Connection* connection = find(msg);
  if (connection == nullptr) return nullptr;
  stop_idle_watch(*connection);
  connection->phase = Phase::released;
  // What follows is WebSocket frames or a file's bytes, not requests.
  if (connection->screen == nullptr) return nullptr;
  if (next == Next::agent_link) {
    // Anyone who names a device gets this far; until the proof holds, libsoup keeps no more of
    // what they send than the proof itself.
    connection->screen->switch_to_websocket(wire::kMaxLinkProofBytes);
  } else {
    connection->screen->switch_to_raw();
  }
  return connection->screen;
}

void Connections::close_connection_of(SoupServerMessage* msg) {
  if (Connection* connection = find(msg)) close(*connection);
}

void Connections::answer_and_close(SoupServerMessage* msg, std::string_view response) {
  Connection* connection = find(msg);
  if (connection == nullptr) return;
  stop_idle_watch(*connection);
  connection->phase = Phase::released;
  // libsoup, once it has an answer for a request whose body is unread, waits for that body and
  // neither reads nor closes; taking the connection over is the one way to end it at once.
  GIOStream* stream = soup_server_message_steal_connection(msg);
  // Nothing has been written on this connection for this request yet, and a short answer fits
  // the empty send buffer whole.
  (void)g_socket_send_with_blocking(connection->socket, response.data(), response.size(), FALSE,
                                    nullptr, nullptr);
  if (stream != nullptr) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
}

}  // namespace zelvane::service
