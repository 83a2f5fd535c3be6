#include "listening_sockets.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "os_error.hpp"
#include "texts.hpp"

namespace zelvane::service {

namespace {

constexpr int kListenBacklog = 128;
// Port 0 gets a port the kernel found free on the first address; another program may hold it on
// the second. A few draws find one free on both.
constexpr int kFreePortDraws = 16;

struct Bound {
  int fd = -1;
  int error = 0;  // errno of the step that failed when fd is -1
  guint16 port = 0;
};

std::string text_of(GInetAddress* address) {
  gchar* text = g_inet_address_to_string(address);
  std::string result(text);
  g_free(text);
  return result;
}

Bound listen_on(GInetAddress* address, guint16 port) {
  GSocketAddress* where = g_inet_socket_address_new(address, port);
  sockaddr_storage native{};
  const gssize size = g_socket_address_get_native_size(where);
  const bool converted = g_socket_address_to_native(where, &native, sizeof native, nullptr);
  g_object_unref(where);
  if (!converted) return {-1, EINVAL, 0};
  Bound bound;
  bound.fd = socket(native.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (bound.fd < 0) return {-1, errno, 0};
  const int on = 1;
  // A restart takes its port back while the last run's connections linger in TIME_WAIT; a
  // listening socket of another program still refuses the bind.
  setsockopt(bound.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (native.ss_family == AF_INET6) setsockopt(bound.fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_storage local{};
  socklen_t local_size = sizeof local;
  if (bind(bound.fd, reinterpret_cast<sockaddr*>(&native), static_cast<socklen_t>(size)) != 0 ||
      listen(bound.fd, kListenBacklog) != 0 ||
      getsockname(bound.fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    const int error = errno;
    close(bound.fd);
    return {-1, error, 0};
  }
  bound.port =
      ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return bound;
}

// The other address a loopback name resolves to, for 127.0.0.1 and ::1; none for the rest.
GInetAddress* loopback_companion(GInetAddress* host) {
  if (!g_inet_address_get_is_loopback(host)) return nullptr;
  const GSocketFamily family = g_inet_address_get_family(host);
  GInetAddress* canonical = g_inet_address_new_loopback(family);
  const bool is_canonical = g_inet_address_equal(host, canonical);
  g_object_unref(canonical);
  if (!is_canonical) return nullptr;
  return g_inet_address_new_loopback(family == G_SOCKET_FAMILY_IPV4 ? G_SOCKET_FAMILY_IPV6
                                                                    : G_SOCKET_FAMILY_IPV4);
}

// A computer without that loopback address (IPv6 turned off): nothing can listen there, so no
// client reaches anything there either.
bool is_absent(int error) {
  return error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
}

Result<std::vector<GSocket*>> adopt_all(const std::vector<int>& fds) {
  std::vector<GSocket*> sockets;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(fds[i], &error);
    if (socket == nullptr) {
      std::string reason = error->message;
      g_error_free(error);
      for (GSocket* made : sockets)
        g_object_unref(made);
      for (std::size_t rest = i; rest < fds.size(); ++rest)
        close(fds[rest]);
      return make_error(std::move(reason));
    }
    sockets.push_back(socket);
  }
  return sockets;
}

}  // namespace

Result<std::vector<GSocket*>> open_listening_sockets(GInetAddress* host, unsigned port) {
  GInetAddress* companion = loopback_companion(host);
  const std::string host_text = text_of(host);
  const int draws = port == 0 && companion != nullptr ? kFreePortDraws : 1;
  std::optional<Result<std::vector<GSocket*>>> outcome;
  for (int draw = 0; draw < draws && !outcome; ++draw) {
    Bound first = listen_on(host, static_cast<guint16>(port));
    if (first.fd < 0) {
      outcome =
          make_error(texts::cannot_listen(host_text, port, platform::os_error_text(first.error)));
      break;
    }
    if (companion == nullptr) {
      outcome = adopt_all({first.fd});
      break;
    }
    Bound second = listen_on(companion, first.port);
    if (second.fd >= 0) {
      outcome = adopt_all({first.fd, second.fd});
    } else if (is_absent(second.error)) {
      outcome = adopt_all({first.fd});
    } else {
      close(first.fd);
      // A drawn port taken on the other address: draw again.
      if (port == 0 && second.error == EADDRINUSE && draw + 1 < draws) continue;
      outcome = make_error(second.error == EADDRINUSE
                               ? texts::loopback_companion_taken(text_of(companion), first.port)
                               : texts::cannot_listen(text_of(companion), first.port,
                                                      platform::os_error_text(second.error)));
    }
  }
  if (companion != nullptr) g_object_unref(companion);
  return std::move(*outcome);
}

}  // namespace zelvane::service
