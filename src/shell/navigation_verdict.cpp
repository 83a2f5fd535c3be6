/*
 * Decides by origin, target window and user click whether an address is shown here, handed to the
 * system browser or refused.
 */
#include "shell/navigation_verdict.hpp"

#include "shell/page_origin.hpp"

namespace zelvane::shell {

namespace {

bool is_web_address(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

}  // namespace

NavigationVerdict judge_navigation(std::string_view origin, std::string_view uri, bool new_window,
                                   bool user_clicked_link) {
  const bool on_page = lies_on_origin(origin, uri);
  if (!new_window && on_page) return NavigationVerdict::kAllow;
  // A clicked mailto: link fails the web test and is refused, as is a page address wanted in a new
  // window.
  if (user_clicked_link && is_web_address(uri) && !on_page)
    return NavigationVerdict::kOpenInBrowser;
  return NavigationVerdict::kRefuse;
}

}  // namespace zelvane::shell
