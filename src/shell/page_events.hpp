#pragma once

// The application handle the core publishes through: every event goes to the
// page's listeners by way of the main loop.

#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "supervisor/app_handle.hpp"

namespace zelvane::shell {

class PageEvents : public AppHandle {
 public:
  // Exists before the window, so the supervisor can be given it first.
  PageEvents() = default;

  // Main thread, once: the view that receives every later event. It must
  // outlive this handle.
  void attach(WebKitWebView* view);

  // Main thread: a load of the page was committed. The page gets the latest
  // payload of each event at once, so it can show the state before its
  // script has asked for it.
  void page_committed();

  // Any thread. Returns at once; the page gets the event in emit order.
  void emit(std::string_view event, const std::string& json_payload) override;

 private:
  void deliver(std::string_view event, const std::string& json_payload);

  // Read and written on the main thread only.
  WebKitWebView* view_ = nullptr;
  // The last payload of each event, by name.
  std::map<std::string, std::string, std::less<>> latest_;
  // Whether the page has been committed once. Before that an event has no
  // listener, and sending it would make the engine bring up an empty
  // document first and start the page's navigation later; what it carried is
  // sent with the commit instead.
  bool page_committed_ = false;
};

}  // namespace zelvane::shell
