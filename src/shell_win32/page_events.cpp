/*
 * Builds each event's message on the calling thread, then leaves its delivery to the window
 * thread.
 */
#include "shell_win32/page_events.hpp"

#include "shell/bridge_messages.hpp"
#include "shell_win32/ui_thread.hpp"

namespace zelvane::shell {

void PageEvents::emit(std::string_view event, const std::string& json_payload) {
  run_on_ui_thread([this, message = event_message(event, json_payload)] {
    if (deliver_) deliver_(message);
  });
}

}  // namespace zelvane::shell
