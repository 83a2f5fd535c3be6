#pragma once

// The application handle the core publishes through: every event goes to the
// page by way of the window thread.

#include <functional>
#include <string>

#include "supervisor/app_handle.hpp"

namespace zelvane::shell {

class PageEvents : public AppHandle {
 public:
  // Sends one message (JSON text) to the page. Window thread.
  using Deliver = std::function<void(const std::string& message)>;

  // Exists before the window, so the supervisor can be given it first; events
  // emitted before `attach` go nowhere.
  PageEvents() = default;

  // Window thread, once: where every later event goes.
  void attach(Deliver deliver) { deliver_ = std::move(deliver); }

  // Any thread. Returns at once; the page gets the event in emit order.
  void emit(std::string_view event, const std::string& json_payload) override;

 private:
  Deliver deliver_;  // read and written on the window thread only
};

}  // namespace zelvane::shell
