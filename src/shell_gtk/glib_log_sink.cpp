#include "shell_gtk/glib_log_sink.hpp"

#include <glib.h>

#include <string>

#include "app_identity.hpp"

namespace zelvane::shell_gtk {

namespace {

GLogLevelFlags glib_level(log::Level level) {
  switch (level) {
    case log::Level::kDebug:
      return G_LOG_LEVEL_DEBUG;
    case log::Level::kInfo:
      // GLib hides its "info" level by default; decisions are worth seeing.
      return G_LOG_LEVEL_MESSAGE;
    case log::Level::kWarning:
      return G_LOG_LEVEL_WARNING;
  }
  return G_LOG_LEVEL_MESSAGE;
}

}  // namespace

void GlibLogSink::write(log::Level level, std::string_view message) {
  std::string text(message);
  g_log_structured(identity::kProductName, glib_level(level), "MESSAGE", "%s", text.c_str());
}

}  // namespace zelvane::shell_gtk
