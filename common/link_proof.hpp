#pragma once

// How the agent and the pairing service prove who they are to each other. When the agent pairs,
// it sends the public half of an Ed25519 key of its own and pins the public key the service answers
// with. From then on neither side sends a secret: each signs a transcript that holds a fresh nonce
// of the other side. A stranger listening on the service's address cannot sign for the service, so
// the agent sends it nothing, and what it sees (a device id, a nonce) is worth nothing later.
// Keys, nonces and signatures travel as lower-case hex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane::wire {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kNonceBytes = 32;

// An Ed25519 key pair: a 32-byte private seed and the public key derived from it.
class SigningKey {
 public:
  // A new key from the kernel's random source.
  static SigningKey generate();
  // The key whose seed is `seed_hex`; nothing when it is not 64 hex digits.
  static std::optional<SigningKey> from_seed_hex(std::string_view seed_hex);

  std::string seed_hex() const;  // the secret: kept in a private file, never sent or logged
  std::string public_hex() const;
  // The signature of `message`, as hex.
  std::string sign(std::string_view message) const;

 private:
  SigningKey() = default;
  std::array<std::uint8_t, kKeyBytes> seed_{};
  std::array<std::uint8_t, kKeyBytes> public_{};
};

// Whether `signature_hex` is the signature of `message` by the key `public_hex`; false for
// anything malformed.
bool signature_is_valid(std::string_view public_hex, std::string_view message,
                        std::string_view signature_hex);

// `kNonceBytes` random bytes, as hex.
std::string random_nonce();

// `size` bytes from the kernel's random source; aborts when there is none, since every key, nonce
// and secret would then be guessable.
void random_bytes(std::uint8_t* out, std::size_t size);

// Whether `text` is the hex of exactly `bytes` bytes (lower case).
bool is_hex_of(std::string_view text, std::size_t bytes);

// What each side signs. The first words name the conversation and the signer, so that no
// signature of one kind can stand for another.
std::string link_service_transcript(std::string_view device_id, std::string_view agent_nonce,
                                    std::string_view service_nonce);
std::string link_agent_transcript(std::string_view device_id, std::string_view agent_nonce,
                                  std::string_view service_nonce);
std::string transfer_service_transcript(std::string_view device_id, std::string_view transfer_id,
                                        std::string_view agent_nonce);

}  // namespace zelvane::wire
