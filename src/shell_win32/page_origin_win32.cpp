// The page's origin in WebView2: an https host under a name that never
// resolves (RFC 6761's .invalid), so nothing on the network can answer for it
// should the serving fail; the web view answers its requests from the
// embedded page.

#include "shell/page_origin.hpp"

namespace zelvane::shell {

std::string_view page_origin() {
  return "https://zelvane.invalid";
}

}  // namespace zelvane::shell
