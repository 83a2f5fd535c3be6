#include "shell/page_origin.hpp"

namespace zelvane::shell {

std::string_view page_origin() {
#ifdef ZELVANE_PAGE_FROM_DEV_SERVER
  return kDevServerOrigin;
#else
  return kEmbeddedOrigin;
#endif
}

std::string page_address() {
  return std::string(page_origin()) + "/";
}

bool is_on_page_origin(std::string_view uri) {
  auto origin = page_origin();
  if (!uri.starts_with(origin)) return false;
  // "zelvane://localhost.evil/" and "zelvane://localhost@evil/" share the prefix.
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace zelvane::shell
