#pragma once

// The application handle the core publishes through: every event goes to the
// page's listeners by way of the main loop.

#include <webkit2/webkit2.h>

#include "supervisor/app_handle.hpp"

namespace zelvane::shell {

class PageEvents : public AppHandle {
 public:
  // `view` must outlive this handle.
  explicit PageEvents(WebKitWebView* view) : view_(view) {}

  // Any thread. Returns at once; the page gets the event in emit order.
  void emit(std::string_view event, const std::string& json_payload) override;

 private:
  WebKitWebView* view_;
};

}  // namespace zelvane::shell
