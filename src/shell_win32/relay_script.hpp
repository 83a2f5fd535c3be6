#pragma once

// The WebView2 relay the window injects with the page bridge (source in
// bridge/webview2_relay.js).

#include <string_view>

namespace zelvane::shell_win32 {

std::string_view webview2_relay_script();

}  // namespace zelvane::shell_win32
