#pragma once

// The application handle the core publishes through: every event goes to the
// page's listeners by way of the main loop.

#include <webkit2/webkit2.h>

#include "supervisor/app_handle.hpp"

namespace zelvane::shell {

class PageEvents : public AppHandle {
 public:
  // Exists before the window, so the supervisor can be given it first; events
  // emitted before `attach` go nowhere.
  PageEvents() = default;

  // Main thread, once: the view that receives every later event. It must
  // outlive this handle.
  void attach(WebKitWebView* view);

  // Main thread: the page's first load was committed.
  void page_committed() { page_committed_ = true; }

  // Any thread. Returns at once; the page gets the event in emit order.
  void emit(std::string_view event, const std::string& json_payload) override;

 private:
  // Read and written on the main thread only.
  WebKitWebView* view_ = nullptr;
  // Whether the page has been committed once. Before that an event has no
  // listener, and sending it would make the engine bring up an empty
  // document first and start the page's navigation later; the page asks for
  // the status itself as it loads.
  bool page_committed_ = false;
};

}  // namespace zelvane::shell
