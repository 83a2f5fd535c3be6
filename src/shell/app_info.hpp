#pragma once

// What the page's appInfo() answers, the same in every window.

#include <string>
#include <string_view>

namespace zelvane::shell {

// {"name", "version", "shellVersion"} as JSON text: the product's name and
// version, and `shell_version`, the port's web engine and its version (e.g.
// "WebKitGTK 2.44.0").
std::string app_info_json(std::string_view shell_version);

}  // namespace zelvane::shell
