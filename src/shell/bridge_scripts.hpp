#pragma once

// The two scripts the window injects at document start (sources in bridge/).

#include <string>
#include <string_view>

namespace zelvane::shell {

// The page world's window.zelvaneBridge; appInfo() answers `app_info_json`.
std::string page_bridge_script(const std::string& app_info_json);

// The bridge world's relay to the native message handler.
std::string_view world_bridge_script();

}  // namespace zelvane::shell
