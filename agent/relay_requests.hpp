#pragma once

// Answers the requests the service relays from the browser session: "list" a folder and "read" a
// file (or a byte range of it), both beneath the shared folder. Nothing here can write.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shared_folder.hpp"

namespace zelvane::agent {

// The bytes a successful "read" promises, to be sent on a transfer connection of their own.
struct PromisedBytes {
  OpenFile file;
  std::uint64_t start = 0;
  std::uint64_t length = 0;  // more than 0
  std::string transfer_id;   // as the service named it in the request
  std::string label;         // the file's path in the share, as UTF-8, for messages
};

struct RequestAnswer {
  nlohmann::json response;  // the "response" message to send at once
  std::optional<PromisedBytes> bytes;
};

// Builds the "response" message for one "request" message. A request this agent does not
// understand gets a response with the code "bad_request", so the browser is never left waiting.
// `can_send_bytes` false (every transfer slot taken) turns reads away with "busy". `kept_out` is
// looked at again first, so a private folder made since the last request is already kept out.
RequestAnswer answer_request(SharedRoot& root, PrivateFolders& kept_out,
                             const nlohmann::json& request, bool can_send_bytes);

}  // namespace zelvane::agent
