#include "shell_gtk/single_instance.hpp"

#include <glib/gstdio.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app_identity.hpp"
#include "logging/log.hpp"
#include "platform/names.hpp"
#include "platform/paths.hpp"
#include "prefs/prefs_file.hpp"

namespace zelvane::shell_gtk {

namespace {

constexpr const char* kAlreadyRunning =
    "Zelvane is already running; its window was brought to the front.";
constexpr const char* kAlreadyRunningElsewhere = "Zelvane is already running.";
constexpr const char* kLockFileName = "instance.lock";
constexpr const char* kClosingMarkName = "instance.closing";
// Longer than a closing instance takes: the worker's stop grace, its forced
// end and the last command's settling.
constexpr auto kClosingWaitLimit = std::chrono::seconds(20);
constexpr auto kClosingWaitPause = std::chrono::milliseconds(50);
constexpr int kReleaseNameTimeoutMs = 1000;

// The lock; when its holder is closing (it has let go of its window and is
// ending), the lock once that holder has ended.
Result<platform::InstanceLock> take_lock(const std::string& lock_path,
                                         const std::string& closing_mark) {
  const auto give_up = std::chrono::steady_clock::now() + kClosingWaitLimit;
  for (;;) {
    auto lock = platform::InstanceLock::acquire(lock_path);
    if (lock || lock.error() != platform::InstanceLock::kHeldElsewhere) return lock;
    if (!g_file_test(closing_mark.c_str(), G_FILE_TEST_EXISTS) ||
        std::chrono::steady_clock::now() >= give_up)
      return lock;
    std::this_thread::sleep_for(kClosingWaitPause);
  }
}

void on_activate(GApplication*, gpointer show) {
  (*static_cast<std::function<void()>*>(show))();
}

// Only registered, never run: the activation a second start sends arrives
// through the main loop like any other event. A plain GApplication: it is
// all the name needs, and a GtkApplication's start-up costs the window's
// start some 35 ms.
GApplication* register_application_id() {
  auto* application = g_application_new(identity::kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    // No session bus: the lock is all there is.
    log::debug(std::string("no session bus for the application id: ") + error->message);
    g_clear_error(&error);
  }
  return application;
}

// Whether another instance holds the id; if so it is asked for its window.
bool ask_the_holder_to_show(GApplication* application) {
  if (!g_application_get_is_remote(application)) return false;
  g_application_activate(application);
  std::fprintf(stderr, "%s\n", kAlreadyRunning);
  return true;
}

}  // namespace

std::optional<SingleInstance> SingleInstance::claim() {
  const auto folder = platform::parent_directory(locate_prefs_file()).value_or(".");
  const auto lock_path = folder + platform::kPathSeparator + kLockFileName;
  const auto closing_mark = folder + platform::kPathSeparator + kClosingMarkName;

  auto lock = take_lock(lock_path, closing_mark);
  if (!lock && lock.error() == platform::InstanceLock::kHeldElsewhere) {
    if (!ask_the_holder_to_show(register_application_id()))
      std::fprintf(stderr, "%s\n", kAlreadyRunningElsewhere);
    return std::nullopt;
  }
  if (!lock) {
    // A folder that cannot hold the lock must not keep Zelvane from starting.
    log::warning("cannot take the single-instance lock in " + folder + ": " + lock.error());
    return SingleInstance(std::nullopt, closing_mark);
  }
  // Left by an instance that ended while closing.
  g_remove(closing_mark.c_str());
  return SingleInstance(std::move(lock).value(), closing_mark);
}

bool SingleInstance::claim_name() {
  application_ = register_application_id();
  return !ask_the_holder_to_show(application_);
}

void SingleInstance::mark_closing() {
  GError* error = nullptr;
  if (lock_ && !g_file_set_contents(closing_mark_.c_str(), "", 0, &error)) {
    log::warning("cannot mark this instance as closing: " + std::string(error->message));
    g_clear_error(&error);
  }
  // A start from now on waits for this instance to end (the mark above); the
  // bus must not send it here, to a window that is gone.
  GDBusConnection* bus =
      application_ != nullptr ? g_application_get_dbus_connection(application_) : nullptr;
  if (bus == nullptr) return;
  GVariant* released = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", identity::kApplicationId), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kReleaseNameTimeoutMs, nullptr, &error);
  if (released == nullptr) {
    log::debug("cannot give up the application id: " + std::string(error->message));
    g_clear_error(&error);
    return;
  }
  g_variant_unref(released);
}

void SingleInstance::on_second_start(std::function<void()> show) {
  auto* kept = new std::function<void()>(std::move(show));  // as long as the process
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), kept);
}

}  // namespace zelvane::shell_gtk
