#pragma once

// The agent's one HTTP call: redeeming a pair code for a device id and token.

#include <string>

#include "result.hpp"

namespace zelvane::agent {

struct DeviceGrant {
  std::string device_id;
  std::string device_token;
};

// Checks that `url` is an http(s) URL and returns it without trailing slashes, or the sentence
// that says it is not.
Result<std::string> normalize_api_base(const std::string& url);

// Upper-cases `code` and checks its shape (8 letters or digits); the error is the user's sentence.
Result<std::string> normalize_pair_code(const std::string& code);

// POST {api_base}/api/v1/agent/redeem. Every failure is one sentence for the user; the token
// appears in no error.
Result<DeviceGrant> redeem_pair_code(const std::string& api_base, const std::string& code,
                                     const std::string& device_name);

}  // namespace zelvane::agent
