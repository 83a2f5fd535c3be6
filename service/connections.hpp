#pragma once

// The service's own listening sockets and every connection accepted on them. libsoup's listener
// stops watching its socket for good after one failed accept (a full descriptor table), closes
// nothing that idles and takes any number of connections; this one backs off and watches again,
// answers 503 above a cap, and closes connections that are slow to send a request or that sit
// idle, then hands each connection to the SoupServer. All on the GLib main thread.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace zelvane::service {

class HeadScreen;

using SteadyClock = std::chrono::steady_clock;

struct ConnectionLimits {
  std::size_t max_connections = 1000;
  // From the first byte of a request (or the connection's start) to its last byte.
  std::chrono::seconds request_deadline{10};
  // Between two requests on a kept-alive connection.
  std::chrono::seconds idle_deadline{60};
  // While a request is being answered: the longest pause in which no byte of the answer leaves.
  std::chrono::seconds stall_deadline{60};
};

// The connection cap for a process allowed `descriptor_limit` open descriptors: the rest is kept
// for the database, the log and files, and for accepting one more connection to refuse it.
std::size_t connection_cap(std::size_t descriptor_limit);

class Connections {
 public:
  // Listens on `address`:`port` (0: a free port) for `server`, and for 127.0.0.1 or ::1 on the
  // other of the two as well (see listening_sockets.hpp). The error is one sentence.
  static Result<std::unique_ptr<Connections>> listen(SoupServer* server, GInetAddress* address,
                                                     unsigned port, ConnectionLimits limits);
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections();

  unsigned port() const { return port_; }

  // Serves a connected socket as if it had been accepted here (takes the reference): how every
  // accepted connection starts, and how a test hands one over directly.
  void adopt(GSocket* socket);
  std::size_t open_count() const { return by_peer_.size(); }

  // The connection `msg` arrived on leaves the deadlines: its new owner (a WebSocket, a transfer)
  // watches it from now on. It still counts against the cap until it is closed. An agent's link
  // is screened with the proof's cap (wire::kMaxLinkProofBytes) until its owner widens it through
  // the screen returned, which lives as long as the connection's stream; null when there is none.
  enum class Next { agent_link, raw_bytes };
  HeadScreen* release(SoupServerMessage* msg, Next next);

  // Ends the connection `msg` arrived on at once: an answer under way stops short, and the peer
  // sees the connection end.
  void close_connection_of(SoupServerMessage* msg);

  // Writes `response` (a complete HTTP response) on the connection of `msg` and ends it, without
  // reading anything more from it: how a request whose body must not be read is refused. Takes
  // the connection from libsoup, which may free `msg`: nothing may use it afterwards.
  void answer_and_close(SoupServerMessage* msg, std::string_view response);

 private:
  struct Connection;
  struct ListeningSocket;
  Connections(SoupServer* server, const std::vector<GSocket*>& listeners, ConnectionLimits limits);

  static gboolean on_acceptable(GSocket* socket, GIOCondition condition, gpointer listener);
  static gboolean on_rearm(gpointer listener);
  static gboolean on_sweep(gpointer self);
  static gboolean on_idle_readable(GSocket* socket, GIOCondition condition, gpointer data);
  static void on_gone(gpointer data, GObject* where_it_was);
  static void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_progress(SoupServerMessage* msg, gpointer self);
  static void on_body_progress(SoupServerMessage* msg, guint chunk_size, gpointer self);

  void watch_listener(ListeningSocket& listener);
  void accept_from(ListeningSocket& listener);
  void refuse_over_cap(GSocket* socket);
  Connection* find(SoupServerMessage* msg);
  void become_idle(Connection& connection);
  void stop_idle_watch(Connection& connection);
  void close(Connection& connection);

  SoupServer* server_;
  std::vector<std::unique_ptr<ListeningSocket>> listeners_;
  ConnectionLimits limits_;
  unsigned port_ = 0;
  guint sweep_source_ = 0;
  std::map<GSocketAddress*, std::unique_ptr<Connection>> by_peer_;
  SteadyClock::time_point last_refusal_log_{};
  SteadyClock::time_point last_accept_failure_log_{};
};

}  // namespace zelvane::service
