/*
 * Makes and checks Ed25519 signatures through nettle, with hex as the text form of keys, nonces
 * and signatures. A SigningKey is filled only by generate or from_seed_hex, and both derive the
 * public half from the seed, so the two halves match. One side signs the result of a transcript
 * function; the other must rebuild the same text, from the same values in the same order, for
 * signature_is_valid to accept it.
 */
#include "link_proof.hpp"

#include <nettle/eddsa.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zelvane::wire {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 15];
  }
  return text;
}

// Checks the whole text before it writes, so a refused text leaves `out` untouched. The check
// admits only characters found in kHexDigits, which keeps each find below between 0 and 15: "a7"
// gives 10 << 4 | 7 = 167.
bool from_hex(std::string_view text, std::uint8_t* out, std::size_t size) {
  if (!is_hex_of(text, size)) return false;
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(kHexDigits.find(text[2 * i]) << 4 |
                                       kHexDigits.find(text[2 * i + 1]));
  }
  return true;
}

// Puts a line feed before each part, so the order and number of parts show in the signed text. For
// parts without a line feed of their own, "ab", "c" and "a", "bc" therefore give different
// transcripts.
std::string transcript(std::string_view conversation, std::string_view a, std::string_view b,
                       std::string_view c) {
  std::string text(conversation);
  for (std::string_view part : {a, b, c}) {
    text += '\n';
    text += part;
  }
  return text;
}

}  // namespace

void random_bytes(std::uint8_t* out, std::size_t size) {
  // getrandom may fill only a part of the request, or be interrupted by a signal before it gives
  // anything. The loop carries on from the first unfilled byte until none is left.
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("getrandom");
      std::abort();
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

SigningKey SigningKey::generate() {
  SigningKey key;
  random_bytes(key.seed_.data(), key.seed_.size());
  ed25519_sha512_public_key(key.public_.data(), key.seed_.data());
  return key;
}

std::optional<SigningKey> SigningKey::from_seed_hex(std::string_view seed_hex) {
  SigningKey key;
  if (!from_hex(seed_hex, key.seed_.data(), key.seed_.size())) return std::nullopt;
  ed25519_sha512_public_key(key.public_.data(), key.seed_.data());
  return key;
}

std::string SigningKey::seed_hex() const {
  return to_hex(seed_.data(), seed_.size());
}

std::string SigningKey::public_hex() const {
  return to_hex(public_.data(), public_.size());
}

std::string SigningKey::sign(std::string_view message) const {
  std::array<std::uint8_t, kSignatureBytes> signature{};
  ed25519_sha512_sign(public_.data(), seed_.data(), message.size(),
                      reinterpret_cast<const std::uint8_t*>(message.data()), signature.data());
  return to_hex(signature.data(), signature.size());
}

bool signature_is_valid(std::string_view public_hex, std::string_view message,
                        std::string_view signature_hex) {
  std::array<std::uint8_t, kKeyBytes> key{};
  std::array<std::uint8_t, kSignatureBytes> signature{};
  // Hex of the wrong length or with upper-case digits ends here, so nettle reads only completely
  // filled 32-byte and 64-byte arrays.
  if (!from_hex(public_hex, key.data(), key.size()) ||
      !from_hex(signature_hex, signature.data(), signature.size())) {
    return false;
  }
  return ed25519_sha512_verify(key.data(), message.size(),
                               reinterpret_cast<const std::uint8_t*>(message.data()),
                               signature.data()) == 1;
}

std::string random_nonce() {
  std::array<std::uint8_t, kNonceBytes> nonce{};
  random_bytes(nonce.data(), nonce.size());
  return to_hex(nonce.data(), nonce.size());
}

bool is_hex_of(std::string_view text, std::size_t bytes) {
  if (text.size() != bytes * 2) return false;
  for (char c : text) {
    if (kHexDigits.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string link_service_transcript(std::string_view device_id, std::string_view agent_nonce,
                                    std::string_view service_nonce) {
  return transcript("zelvane-link-v2 service", device_id, agent_nonce, service_nonce);
}

std::string link_agent_transcript(std::string_view device_id, std::string_view agent_nonce,
                                  std::string_view service_nonce) {
  return transcript("zelvane-link-v2 agent", device_id, agent_nonce, service_nonce);
}

std::string transfer_service_transcript(std::string_view device_id, std::string_view transfer_id,
                                        std::string_view agent_nonce) {
  return transcript("zelvane-transfer-v2 service", device_id, transfer_id, agent_nonce);
}

}  // namespace zelvane::wire
