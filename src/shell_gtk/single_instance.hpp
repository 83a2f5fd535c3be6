#pragma once

// One Zelvane per user. A second start brings the first one's window to the
// front and ends: through the session bus where there is one (the desktop's
// own convention), and through a lock file in the configuration folder where
// there is none, so there is never a second supervisor. A start while the
// first one is closing (its window already gone, its worker being stopped)
// waits for it to end and then starts as usual.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <utility>

#include "platform/instance_lock.hpp"

namespace zelvane::shell_gtk {

class SingleInstance {
 public:
  // Claims the lock. Nothing when another instance holds it: that one has
  // been asked to show its window, and this one says so on standard error.
  // Call after GTK is initialised, before the window is made.
  static std::optional<SingleInstance> claim();

  // Claims the application id on the session bus, if there is one. False
  // when another instance holds it (one that keeps its settings elsewhere):
  // that one has been asked to show its window, and this one says so. Taken
  // once the page is loading, as the bus takes a round trip, or an attempt to
  // start one.
  bool claim_name();

  // `show` runs whenever another start asks this instance for its window.
  // After claim_name.
  void on_second_start(std::function<void()> show);

  // Tells a later start that this instance is on its way out.
  void mark_closing();

 private:
  SingleInstance(std::optional<platform::InstanceLock> lock, std::string closing_mark)
      : lock_(std::move(lock)), closing_mark_(std::move(closing_mark)) {}

  GApplication* application_ = nullptr;  // from claim_name on; lives as long as the process
  std::optional<platform::InstanceLock> lock_;
  std::string closing_mark_;  // the file that says this instance is closing
};

}  // namespace zelvane::shell_gtk
