#pragma once

// Secrets and codes from the kernel's cryptographic random source (getrandom).

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvane::service {

// `bytes` as unpadded base64url text, which travels in headers and query strings as it is.
std::string base64url(std::string_view bytes);

// `bytes` random bytes as unpadded base64url text: session ids and device tokens.
std::string random_secret(std::size_t bytes);

// wire::kPairCodeLength characters of wire::kPairCodeAlphabet, each drawn uniformly.
std::string random_pair_code();

// SHA-256 of `text` as lower-case hex; the service keeps only these digests of device tokens.
std::string sha256_hex(const std::string& text);

}  // namespace zelvane::service
