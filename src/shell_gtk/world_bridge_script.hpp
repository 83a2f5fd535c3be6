#pragma once

// The bridge world's relay to the native message handler (source in
// bridge/world_bridge.js), injected with the page bridge.

#include <string_view>

namespace zelvane::shell_gtk {

std::string_view world_bridge_script();

}  // namespace zelvane::shell_gtk
