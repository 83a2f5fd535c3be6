#pragma once

// The application handle the core publishes through, the same in every
// window: every event goes to the page by way of the UI thread, and a page
// that has just loaded gets the latest of each event at once.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "supervisor/app_handle.hpp"

namespace zelvane::shell {

class PageEvents : public AppHandle {
 public:
  // Hands one event to the page. UI thread.
  using Deliver = std::function<void(std::string_view event, const std::string& json_payload)>;

  // Exists before the window, so the supervisor can be given it first.
  PageEvents() = default;

  // UI thread, once: where every later event goes.
  void attach(Deliver deliver) { deliver_ = std::move(deliver); }

  // UI thread: a load of the page was committed. The page gets the latest
  // payload of each event at once, so it can show the state before its
  // script has asked for it.
  void page_committed();

  // Any thread. Returns at once; the page gets the event in emit order.
  void emit(std::string_view event, const std::string& json_payload) override;

 private:
  void deliver(std::string_view event, const std::string& json_payload);

  // Read and written on the UI thread only.
  Deliver deliver_;
  // The last payload of each event, by name.
  std::map<std::string, std::string, std::less<>> latest_;
  // Whether the page has been committed once. Before that an event has no
  // listener (and WebKit, sent one, brings up an empty document first and
  // starts the page's navigation later); what it carried is sent with the
  // commit instead.
  bool page_committed_ = false;
};

}  // namespace zelvane::shell
