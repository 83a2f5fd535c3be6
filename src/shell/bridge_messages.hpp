#pragma once

// What travels between the page's bridge and the native side, as plain data.
// Requests arrive as JSON text; answers and events leave as JSON text, which
// each port carries to the page its own way.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace zelvane::shell {

// Request ids are the page's own strings, unique per document, so an answer
// that outlives its document settles nothing in the next one.
struct InvokeRequest {
  std::string id;
  std::string command;
  nlohmann::json arguments;
};

struct DialogRequest {
  std::string id;
  nlohmann::json options;
};

// A request whose id could be read but whose content cannot be taken (it nests
// deeper than any reader here accepts); it is answered with `reason`.
struct RefusedRequest {
  std::string id;
  std::string reason;
};

using BridgeRequest = std::variant<InvokeRequest, DialogRequest, RefusedRequest>;

// Reads one request. Nothing for text that is not a request the bridge sends
// (such text has no id to answer to).
std::optional<BridgeRequest> parse_bridge_request(std::string_view text);

// The folder dialog's title from the page's options. Only a single-folder
// dialog exists: `directory` must be true and `multiple` false or absent.
// Error: the text the page's request is rejected with.
Result<std::string> folder_dialog_title(const nlohmann::json& options);

// The message that settles request `id`, as JSON text: resolved with the JSON
// text `outcome` holds, or rejected with its error text.
std::string answer_message(const std::string& id, const Result<std::string>& outcome);

// The message that hands `json_payload` to the page's listeners of `event`.
std::string event_message(std::string_view event, const std::string& json_payload);

}  // namespace zelvane::shell
