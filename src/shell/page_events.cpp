#include "shell/page_events.hpp"

#include "shell/bridge.hpp"
#include "shell/main_loop.hpp"

namespace zelvane::shell {

void PageEvents::emit(std::string_view event, const std::string& json_payload) {
  run_on_main_loop([this, script = event_script(event, json_payload)] {
    if (view_ != nullptr) run_in_bridge_world(view_, script);
  });
}

}  // namespace zelvane::shell
