#pragma once

// The core's log lines, through GLib's structured logging: the journal when
// the session runs under one, standard error otherwise; detail only with
// G_MESSAGES_DEBUG.

#include "logging/log.hpp"

namespace zelvane::shell_gtk {

class GlibLogSink : public log::Sink {
 public:
  void write(log::Level level, std::string_view message) override;
};

}  // namespace zelvane::shell_gtk
