#include "shell/page_origin.hpp"

namespace zelvane::shell {

std::string_view page_origin() {
#if defined(ZELVANE_PAGE_FROM_DEV_SERVER)
  return kDevServerOrigin;
#elif defined(ZELVANE_PAGE_ON_WEBVIEW2)
  return kWebView2Origin;
#else
  return kEmbeddedOrigin;
#endif
}

std::string page_address() {
  return std::string(page_origin()) + "/";
}

std::string page_origin_pattern() {
  return std::string(page_origin()) + "/*";
}

bool is_on_page_origin(std::string_view uri) {
  auto origin = page_origin();
  if (!uri.starts_with(origin)) return false;
  // "zelvane://localhost.evil/" and "zelvane://localhost@evil/" share the prefix.
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::optional<std::string_view> path_on_page_origin(std::string_view uri) {
  if (!is_on_page_origin(uri)) return std::nullopt;
  auto rest = uri.substr(page_origin().size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return rest;
}

}  // namespace zelvane::shell
