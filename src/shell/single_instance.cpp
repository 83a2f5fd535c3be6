#include "shell/single_instance.hpp"

#include <cstdio>
#include <string>

#include "logging/log.hpp"
#include "platform/names.hpp"
#include "platform/paths.hpp"
#include "prefs/prefs_file.hpp"

namespace zelvane::shell {

namespace {

constexpr const char* kAlreadyRunning =
    "Zelvane is already running; its window was brought to the front.";
constexpr const char* kAlreadyRunningElsewhere = "Zelvane is already running.";
constexpr const char* kLockFileName = "instance.lock";

void on_activate(GApplication*, gpointer show) {
  (*static_cast<std::function<void()>*>(show))();
}

}  // namespace

std::optional<SingleInstance> SingleInstance::claim() {
  // Only registered, never run: the activation a second start sends arrives
  // through the main loop like any other event.
  auto* application = gtk_application_new(kApplicationId, G_APPLICATION_FLAGS_NONE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    // No session bus: the lock below is all there is.
    log::debug(std::string("no session bus for the application id: ") + error->message);
    g_clear_error(&error);
  }
  if (g_application_get_is_remote(G_APPLICATION(application))) {
    g_application_activate(G_APPLICATION(application));
    std::fprintf(stderr, "%s\n", kAlreadyRunning);
    return std::nullopt;
  }

  auto folder = platform::parent_directory(locate_prefs_file()).value_or(".");
  auto lock = platform::InstanceLock::acquire(folder + platform::kPathSeparator + kLockFileName);
  if (!lock) {
    if (lock.error() == platform::InstanceLock::kHeldElsewhere) {
      std::fprintf(stderr, "%s\n", kAlreadyRunningElsewhere);
      return std::nullopt;
    }
    // A folder that cannot hold the lock must not keep Zelvane from starting.
    log::warning("cannot take the single-instance lock in " + folder + ": " + lock.error());
    return SingleInstance(application, std::nullopt);
  }
  return SingleInstance(application, std::move(lock).value());
}

void SingleInstance::on_second_start(std::function<void()> show) {
  auto* kept = new std::function<void()>(std::move(show));  // as long as the process
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), kept);
}

}  // namespace zelvane::shell
