#pragma once

// The page world's window.zelvaneBridge (source in bridge/page_bridge.js),
// which every window injects at document start beside its own relay.

#include <string>

namespace zelvane::shell {

// The script, its appInfo() answering `app_info_json`.
std::string page_bridge_script(const std::string& app_info_json);

}  // namespace zelvane::shell
