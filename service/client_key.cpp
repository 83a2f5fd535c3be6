/*
 * Reduces a textual address to a string key by parsing it and looking at its raw bytes, so
 * different spellings of one address give the same key. Null or unparsable text shares a single
 * key.
 */
#include "client_key.hpp"

#include <gio/gio.h>

#include <cstdio>

namespace zelvane::service {

std::string client_key(const char* remote_host) {
  GInetAddress* address =
      remote_host != nullptr ? g_inet_address_new_from_string(remote_host) : nullptr;
  if (address == nullptr) return "unknown";
  std::string key;
  const auto* bytes = g_inet_address_to_bytes(address);
  const bool v6 = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6;
  const bool v4_mapped = v6 && g_inet_address_get_is_loopback(address) == FALSE &&
                         bytes[10] == 0xff && bytes[11] == 0xff && [&] {
                           for (int i = 0; i < 10; ++i)
                             if (bytes[i] != 0) return false;
                           return true;
                         }();
  if (g_inet_address_get_is_loopback(address) || (v4_mapped && bytes[12] == 127)) {
    key = "loopback";
  } else if (v4_mapped || !v6) {
    const guint8* v4 = v4_mapped ? bytes + 12 : bytes;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]);
    key = text;
  } else {
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    key = text;
  }
  // The bytes belong to the address, so it is released only once the key is built.
  g_object_unref(address);
  return key;
}

}  // namespace zelvane::service
