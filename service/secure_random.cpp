#include "secure_random.hpp"
#include "wire_protocol.hpp"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zelvane::service {

namespace {

constexpr const char kCodeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kCodeAlphabetSize = sizeof kCodeAlphabet - 1;  // 36

void fill_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Without a random source every code and token would be guessable; there is no safe way on.
      std::perror("getrandom");
      std::abort();
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string random_secret(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  fill_random(raw.data(), raw.size());
  gchar* encoded = g_base64_encode(raw.data(), raw.size());
  std::string text(encoded);
  g_free(encoded);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  return text;
}

std::string random_pair_code() {
  // 252 is the largest multiple of 36 below 256: bytes at or above it are redrawn.
  constexpr unsigned kAcceptBelow = 256 - 256 % kCodeAlphabetSize;
  std::string code;
  while (code.size() < wire::kPairCodeLength) {
    unsigned char byte = 0;
    fill_random(&byte, 1);
    if (byte < kAcceptBelow) code += kCodeAlphabet[byte % kCodeAlphabetSize];
  }
  return code;
}

std::string sha256_hex(const std::string& text) {
  gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string hex(digest);
  g_free(digest);
  return hex;
}

}  // namespace zelvane::service
