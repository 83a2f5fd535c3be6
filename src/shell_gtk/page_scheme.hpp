#pragma once

// Serves the embedded page on its own scheme, one origin: zelvane://localhost/.

#include <webkit2/webkit2.h>

#include <string_view>

namespace zelvane::shell_gtk {

inline constexpr const char* kPageScheme = "zelvane";
inline constexpr std::string_view kEmbeddedOrigin = "zelvane://localhost";

// Makes `context` answer the page scheme from the embedded files: 200 with the
// file's content type, 404 for any other path or host.
void register_page_scheme(WebKitWebContext* context);

// Answers one request of the page scheme.
void answer_page_request(WebKitURISchemeRequest* request);

}  // namespace zelvane::shell_gtk
