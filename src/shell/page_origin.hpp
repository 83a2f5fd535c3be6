#pragma once

// The one origin the window shows. Each port defines page_origin() in a file
// of its own (shell_gtk/page_origin_gtk.cpp, shell_win32/page_origin_win32.cpp),
// as the platform layer's process_native.hpp is; the checks against it are
// written once, here.

#include <optional>
#include <string>
#include <string_view>

namespace zelvane::shell {

// The origin of this build's page, with no slash after it. Defined by the
// port.
std::string_view page_origin();

// Whether `uri` lies on `origin`: scheme, host and port exactly.
bool lies_on_origin(std::string_view origin, std::string_view uri);

// The path `uri` asks for on `origin`, without query or fragment ("/" for the
// bare origin); nothing for an address elsewhere.
std::optional<std::string_view> path_on_origin(std::string_view origin, std::string_view uri);

inline bool is_on_page_origin(std::string_view uri) {
  return lies_on_origin(page_origin(), uri);
}

inline std::optional<std::string_view> path_on_page_origin(std::string_view uri) {
  return path_on_origin(page_origin(), uri);
}

// The address the window opens: the page origin's root.
inline std::string page_address() {
  return std::string(page_origin()) + "/";
}

// The URI pattern that matches every address on the page origin.
inline std::string page_origin_pattern() {
  return std::string(page_origin()) + "/*";
}

}  // namespace zelvane::shell
