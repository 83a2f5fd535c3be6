#pragma once

// The page's files as the web view asks for them.

#include <optional>
#include <string>
#include <string_view>

namespace zelvane::shell {

struct PageAsset {
  std::string content_type;
  std::string bytes;
};

// The decompressed file requested as `path` ("/" means "/index.html").
// Nothing for a path the page does not have, or for a stored file that does
// not decompress to its recorded size.
std::optional<PageAsset> load_page_asset(std::string_view path);

}  // namespace zelvane::shell
