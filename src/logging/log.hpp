#pragma once

// What the application decides and every error nobody is shown, written down.
// The core stays free of the window's libraries: the shell gives it a sink
// (GLib's structured logging); until then lines go to standard error.
// Never log a pair code or a token.

#include <string_view>

namespace zelvane::log {

enum class Level {
  kDebug,    // detail for whoever looks into a fault
  kInfo,     // a decision: a worker started, stopped, ended
  kWarning,  // an error nobody is shown
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Any thread.
  virtual void write(Level level, std::string_view message) = 0;
};

// `sink` must live until the process ends; nullptr goes back to standard error.
void set_sink(Sink* sink);

void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);

}  // namespace zelvane::log
