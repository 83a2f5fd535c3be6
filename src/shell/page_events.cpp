#include "shell/page_events.hpp"

#include "shell/bridge.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_origin.hpp"

namespace zelvane::shell {

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer self) {
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_on_page_origin(uri)) static_cast<PageEvents*>(self)->page_committed();
}

}  // namespace

void PageEvents::attach(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void PageEvents::page_committed() {
  page_committed_ = true;
  for (const auto& [event, payload] : latest_)
    deliver(event, payload);
}

void PageEvents::emit(std::string_view event, const std::string& json_payload) {
  run_on_main_loop([this, event = std::string(event), json_payload] {
    latest_[event] = json_payload;
    if (page_committed_) deliver(event, json_payload);
  });
}

void PageEvents::deliver(std::string_view event, const std::string& json_payload) {
  if (view_ != nullptr) run_in_bridge_world(view_, event_script(event, json_payload));
}

}  // namespace zelvane::shell
