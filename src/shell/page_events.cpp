/*
 * Keeps the latest payload of each event and replays them all whenever a page load is committed.
 */
#include "shell/page_events.hpp"

#include "shell/ui_thread.hpp"

namespace zelvane::shell {

void PageEvents::page_committed() {
  page_committed_ = true;
  for (const auto& [event, payload] : latest_)
    deliver(event, payload);
}

void PageEvents::emit(std::string_view event, const std::string& json_payload) {
  run_on_ui_thread([this, event = std::string(event), json_payload] {
    // Stored even before the first commit, which then delivers it; an older payload of the same
    // event is overwritten.
    latest_[event] = json_payload;
    if (page_committed_) deliver(event, json_payload);
  });
}

void PageEvents::deliver(std::string_view event, const std::string& json_payload) {
  if (deliver_) deliver_(event, json_payload);
}

}  // namespace zelvane::shell
