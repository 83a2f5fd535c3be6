#pragma once

// The browser page's files (service/assets), compiled into the binary by embed_assets.cmake.

#include <map>
#include <string>

namespace zelvane::service {

// File name ("page.html", ...) to content.
const std::map<std::string, std::string>& page_assets();

}  // namespace zelvane::service
