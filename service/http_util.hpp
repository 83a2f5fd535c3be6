#pragma once

// Small helpers shared by the HTTP handlers: JSON replies, the session header, and the header
// checks that guard a loopback service against other web sites in the same browser.

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelvane::service {

// The browser session travels in this header, never in a cookie: cookies ignore ports, so any
// local program serving another port of this address could plant one (and the page would then
// show that program's pair code). The page keeps its session in its origin's own storage, which
// another port can neither read nor write, and sends it with every call.
inline constexpr const char* kSessionHeader = "Zelvane-Session";
// 429 is not among libsoup 3.2's named statuses.
inline constexpr unsigned kStatusTooManyRequests = 429;

// Sets a JSON body, `status`, and headers that keep the answer out of caches and sniffers.
void reply_json(SoupServerMessage* msg, unsigned status, const nlohmann::json& body);

// {"error": code, "message": message} with `status`.
void reply_error(SoupServerMessage* msg, unsigned status, const std::string& code,
                 const std::string& message);

// The same answer as a complete HTTP/1.1 response that closes the connection, for writing on the
// wire directly.
std::string raw_error_response(unsigned status, const std::string& code,
                               const std::string& message);

// The session the request names in its header, if any.
std::optional<std::string> session_header(SoupServerMessage* msg);

// DNS-rebinding guard: on a loopback listener only Host names that mean this computer are
// accepted, so a foreign site that points its own name at 127.0.0.1 is turned away.
bool host_is_loopback_name(SoupServerMessage* msg);

// Cross-site guard: an Origin header, when present, must be this service's own.
bool origin_is_own_or_absent(SoupServerMessage* msg);

// Whether the request body is declared JSON: a foreign page cannot send that without a CORS
// preflight, which this service never grants.
bool declares_json_body(SoupServerMessage* msg);

}  // namespace zelvane::service
