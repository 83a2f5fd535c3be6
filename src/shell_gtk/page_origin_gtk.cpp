// The page's origin in WebKit: the page scheme of ours (page_scheme.hpp), or,
// in a development build (ZELVANE_PAGE_FROM_DEV_SERVER), the page's
// development server.

#include "shell/page_origin.hpp"
#include "shell_gtk/page_scheme.hpp"

namespace zelvane::shell {

std::string_view page_origin() {
#if defined(ZELVANE_PAGE_FROM_DEV_SERVER)
  return "http://127.0.0.1:4173";
#else
  return shell_gtk::kEmbeddedOrigin;
#endif
}

}  // namespace zelvane::shell
