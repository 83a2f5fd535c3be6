/*
 * Turns a session digest and an issue time into a text that can travel in a URL, and back again
 * only if the text is unaltered. seal() lays out time, digest and MAC, 72 bytes in all, and
 * base64url-encodes them; open() undoes these steps in reverse and stops at the first check that
 * fails. Both compute the MAC through mac() with the same key_, so a ticket opens only under a
 * seal made from the same seed text.
 */
#include "file_ticket.hpp"

#include "secure_random.hpp"

#include <glib.h>

#include <array>
#include <vector>

namespace zelvane::service {

namespace {

// Names what the derived key is for, so that it can never equal a key derived for anything else.
constexpr std::string_view kKeyLabel = "zelvane-service file-ticket key v1";
constexpr std::size_t kTimeBytes = 8;
constexpr std::size_t kDigestBytes = 32;
constexpr std::size_t kMacBytes = 32;
constexpr std::size_t kTicketBytes = kTimeBytes + kDigestBytes + kMacBytes;

std::string hmac_sha256(std::string_view key, std::string_view message) {
  GHmac* hmac =
      g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()), key.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(message.data()),
                static_cast<gssize>(message.size()));
  // GLib takes the buffer's capacity in `size` and writes back the length it filled, 32 for
  // SHA-256.
  std::array<guint8, kMacBytes> digest{};
  gsize size = digest.size();
  g_hmac_get_digest(hmac, digest.data(), &size);
  g_hmac_unref(hmac);
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An odd length or a character outside 0-9 and a-f, upper case included, gives nothing; "4f" gives
// the one byte 4 * 16 + 15 = 79.
std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::optional<std::string> bytes_of_base64url(std::string_view text) {
  // Exactly the encoding seal() writes: no padding, no other alphabet, no blanks.
  if (text.size() != (kTicketBytes * 4 + 2) / 3) return std::nullopt;
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (!g_ascii_isalnum(c)) {
      return std::nullopt;
    }
  }
  // 72 bytes encode to exactly 96 characters, a multiple of 4, so padding is added only if the
  // ticket's size ever changes.
  while (standard.size() % 4 != 0)
    standard += '=';
  gsize size = 0;
  guchar* decoded = g_base64_decode(standard.c_str(), &size);
  std::string bytes(reinterpret_cast<const char*>(decoded), size);
  g_free(decoded);
  if (bytes.size() != kTicketBytes) return std::nullopt;
  return bytes;
}

// Compares every byte whatever the first difference, so the time taken tells nothing of where it
// lies.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

FileTicketSeal FileTicketSeal::from_signing_seed(std::string_view seed_hex) {
  return FileTicketSeal(hmac_sha256(seed_hex, kKeyLabel));
}

std::string FileTicketSeal::mac(std::string_view message) const {
  return hmac_sha256(key_, message);
}

std::string FileTicketSeal::seal(const std::string& session_digest, std::int64_t issued_at) const {
  std::string body;
  const auto time = static_cast<std::uint64_t>(issued_at);
  // Most significant byte first, the order open() reads back: 258 becomes six zero bytes, then 1
  // and 2.
  for (std::size_t i = 0; i < kTimeBytes; ++i)
    body += static_cast<char>((time >> (8 * (kTimeBytes - 1 - i))) & 0xff);
  // The digest must decode to 32 bytes, since open() accepts no other total length.
  body += bytes_of_hex(session_digest).value_or(std::string(kDigestBytes, '\0'));
  return base64url(body + mac(body));
}

std::optional<TicketContents> FileTicketSeal::open(std::string_view ticket) const {
  auto bytes = bytes_of_base64url(ticket);
  if (!bytes) return std::nullopt;
  const std::string_view all(*bytes);
  const std::string_view body = all.substr(0, kTimeBytes + kDigestBytes);
  // The MAC covers the first 40 bytes and is checked before any of them is interpreted, so a
  // forged time or digest never leaves this function.
  if (!same_bytes(mac(body), all.substr(body.size()))) return std::nullopt;
  std::uint64_t time = 0;
  for (std::size_t i = 0; i < kTimeBytes; ++i)
    time = (time << 8) | static_cast<unsigned char>(body[i]);
  return TicketContents{hex_of(body.substr(kTimeBytes)), static_cast<std::int64_t>(time)};
}

}  // namespace zelvane::service
