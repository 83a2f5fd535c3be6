#pragma once

// The one origin the window shows. Shipped builds serve the embedded page
// from an origin of their own: WebKit from a scheme of ours, WebView2 (built
// with ZELVANE_PAGE_ON_WEBVIEW2) from an https host under a name that never
// resolves, so nothing on the network can answer for it should the serving
// fail. A development build (ZELVANE_PAGE_FROM_DEV_SERVER) shows the page's
// development server instead.

#include <optional>
#include <string>
#include <string_view>

namespace zelvane::shell {

inline constexpr const char* kPageScheme = "zelvane";
inline constexpr std::string_view kEmbeddedOrigin = "zelvane://localhost";
inline constexpr std::string_view kWebView2Origin = "https://zelvane.invalid";
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:4173";

// The origin of this build's page.
std::string_view page_origin();

// The address the window opens: the page origin's root.
std::string page_address();

// The URI pattern that matches every address on the page origin.
std::string page_origin_pattern();

// Whether `uri` lies on the page origin: scheme, host and port exactly.
bool is_on_page_origin(std::string_view uri);

// The path `uri` asks for on the page origin, without query or fragment ("/"
// for the bare origin); nothing for an address elsewhere.
std::optional<std::string_view> path_on_page_origin(std::string_view uri);

}  // namespace zelvane::shell
