#pragma once

// Answers the requests the service relays from the browser session: "list" a folder and "read" a
// file, both inside the shared folder. Nothing here can write.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace zelvane::agent {

// Files above this size are refused rather than relayed in one message.
inline constexpr std::uint64_t kReadLimitBytes = 16u * 1024 * 1024;

// Builds the "response" message for one "request" message. A request this agent does not
// understand gets a response with the code "bad_request", so the browser is never left waiting.
nlohmann::json answer_request(const std::string& root_dir, const nlohmann::json& request);

}  // namespace zelvane::agent
