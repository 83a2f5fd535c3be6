#pragma once

// Small helpers shared by the HTTP handlers: JSON replies, cookies, and the request checks that
// guard a loopback service against other web sites in the same browser.

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelvane::service {

inline constexpr const char* kSessionCookie = "zelvane_session";

// Sets a JSON body, `status`, and headers that keep the answer out of caches and sniffers.
void reply_json(SoupServerMessage* msg, unsigned status, const nlohmann::json& body);

// {"error": code, "message": message} with `status`.
void reply_error(SoupServerMessage* msg, unsigned status, const std::string& code,
                 const std::string& message);

// The value of the session cookie the browser sent, if any.
std::optional<std::string> session_cookie(SoupServerMessage* msg);

// Adds the HttpOnly, SameSite=Strict session cookie. It has no Max-Age: it ends with the browser
// session, as the pairing it names does with the service's memory.
void set_session_cookie(SoupServerMessage* msg, const std::string& session_id);

// DNS-rebinding guard: on a loopback listener only Host names that mean this computer are
// accepted, so a foreign site that points its own name at 127.0.0.1 is turned away.
bool host_is_loopback_name(SoupServerMessage* msg);

// Cross-site guard for requests that change state: the body must be declared JSON (a foreign
// page cannot send that without a CORS preflight, which this service never grants) and an Origin
// header, when present, must be this service's own.
bool is_same_origin_json_post(SoupServerMessage* msg);

}  // namespace zelvane::service
