#pragma once

// The JSON body of a request, read within limits.

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <optional>

namespace zelvane::service {

// The request body as a JSON object; nothing when it is larger than kMaxBodyBytes, nested deeper
// than kMaxJsonDepth, not JSON or not an object. The nesting is checked before parsing.
std::optional<nlohmann::json> read_json_object_body(SoupServerMessage* msg);

}  // namespace zelvane::service
