/*
 * Turns random bytes and digests into text. Secrets pass from the random source through base64url,
 * while pairing codes grow by one accepted byte at a time; no state is kept between calls.
 */
#include "secure_random.hpp"
#include "link_proof.hpp"
#include "wire_protocol.hpp"

#include <glib.h>

#include <vector>

namespace zelvane::service {

namespace {

constexpr std::size_t kCodeAlphabetSize = wire::kPairCodeAlphabet.size();

void fill_random(unsigned char* out, std::size_t size) {
  wire::random_bytes(out, size);
}

}  // namespace

std::string base64url(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  // Up to two '=' can end the text: 32 bytes encode to 44 characters, of which 43 stay.
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  return text;
}

std::string random_secret(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  fill_random(raw.data(), raw.size());
  return base64url(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::string random_pair_code() {
  // Bytes at or above the largest multiple of the alphabet's size are redrawn, so every symbol is
  // equally likely (with 32 symbols none is).
  constexpr unsigned kAcceptBelow = 256 - 256 % kCodeAlphabetSize;
  std::string code;
  while (code.size() < wire::kPairCodeLength) {
    unsigned char byte = 0;
    fill_random(&byte, 1);
    // With 10 symbols, bytes 250 to 255 would be redrawn; otherwise the first six symbols would
    // each get 26 of the 256 byte values, the rest 25.
    if (byte < kAcceptBelow) code += wire::kPairCodeAlphabet[byte % kCodeAlphabetSize];
  }
  return code;
}

std::string sha256_hex(const std::string& text) {
  // The explicit length lets zero bytes inside the text count too.
  gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string hex(digest);
  g_free(digest);
  return hex;
}

}  // namespace zelvane::service
