#pragma once

// The agent's one HTTP call: redeeming a pair code, with the public half of this computer's new
// key, for a device id and the service's public key.

#include <string>

#include "app_identity.hpp"
#include "result.hpp"

namespace zelvane::agent {

// How the agent names itself in its HTTP requests: the pair-code redemption and the link.
inline std::string user_agent() {
  return std::string("zelvane-agent/") + identity::kVersion;
}

struct DeviceGrant {
  std::string device_id;
  std::string service_key;      // hex; pinned: the service proves itself with it on every link
  std::string service_address;  // the address that answered (see service_address.hpp), or empty
};

// Checks that `url` is an http(s) URL and returns it without trailing slashes, or the sentence
// that says it is not.
Result<std::string> normalize_api_base(const std::string& url);

// Upper-cases `code` and checks its shape (8 letters or digits); the error is the user's sentence.
Result<std::string> normalize_pair_code(const std::string& code);

// POST {api_base}/api/v1/agent/redeem with `device_public_key` (hex), resolving the URL's name
// once. Every failure is one sentence for the user.
Result<DeviceGrant> redeem_pair_code(const std::string& api_base, const std::string& code,
                                     const std::string& device_name,
                                     const std::string& device_public_key);

}  // namespace zelvane::agent
