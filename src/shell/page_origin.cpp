/*
 * Tests whether an address lies on an origin and cuts out its path, as a view into the given
 * address.
 */
#include "shell/page_origin.hpp"

namespace zelvane::shell {

bool lies_on_origin(std::string_view origin, std::string_view uri) {
  if (!uri.starts_with(origin)) return false;
  // "zelvane://localhost.evil/" and "zelvane://localhost@evil/" share the prefix.
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::optional<std::string_view> path_on_origin(std::string_view origin, std::string_view uri) {
  if (!lies_on_origin(origin, uri)) return std::nullopt;
  auto rest = uri.substr(origin.size());
  // "/a?x#y" after the origin becomes "/a"; with neither mark the whole rest stays. "?x" alone
  // leaves nothing, hence the "/" below.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return rest;
}

}  // namespace zelvane::shell
