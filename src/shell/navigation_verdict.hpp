#pragma once

// Keeps the window on the page's own origin: the verdict on every request to
// show an address, whichever engine asks.

#include <string_view>

namespace zelvane::shell {

enum class NavigationVerdict {
  kAllow,
  kOpenInBrowser,  // a link the user clicked to the web: the system browser shows it
  kRefuse,
};

// The verdict for a request to show `uri` in a window whose page lives on
// `origin` (page_origin()): in this window (`new_window` false) or in a new
// one, which is never opened.
NavigationVerdict judge_navigation(std::string_view origin, std::string_view uri, bool new_window,
                                   bool user_clicked_link);

}  // namespace zelvane::shell
