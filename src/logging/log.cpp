/*
 * Sends each message to the current sink, or to standard error while none is set.
 */
#include "logging/log.hpp"

#include <atomic>
#include <cstdio>
#include <string>

namespace zelvane::log {

namespace {

// Atomic so threads may log while set_sink swaps the pointer; a write that loaded the old sink may
// still be using it afterwards.
std::atomic<Sink*> current_sink{nullptr};

void write(Level level, std::string_view message) {
  if (Sink* sink = current_sink.load()) {
    sink->write(level, message);
    return;
  }
  // Without a sink, detail stays out of the way.
  if (level == Level::kDebug) return;
  const char* label = level == Level::kWarning ? "warning" : "info";
  // A string_view need not end in a null, so its length is passed.
  std::fprintf(stderr, "zelvane %s: %.*s\n", label, static_cast<int>(message.size()),
               message.data());
}

}  // namespace

void set_sink(Sink* sink) {
  current_sink.store(sink);
}

void debug(std::string_view message) {
  write(Level::kDebug, message);
}

void info(std::string_view message) {
  write(Level::kInfo, message);
}

void warning(std::string_view message) {
  write(Level::kWarning, message);
}

}  // namespace zelvane::log
