/*
 * Parses the health wait limit from the environment and, for a driven window, puts it into
 * otherwise default settings.
 */
#include "main/automation_settings.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include "logging/log.hpp"

namespace zelvane {

Result<std::chrono::milliseconds> read_health_wait_limit(std::string_view value) {
  // The default is the ceiling, so the variable can shorten the wait but never lengthen it.
  const auto most = SupervisorSettings{}.health_wait_limit.count();
  long long milliseconds = 0;
  auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), milliseconds);
  // The end check rejects trailing text: "250ms" stops at the m, though 250 was read. "0" and "-5"
  // parse but fall below 1.
  if (value.empty() || failure != std::errc() || end != value.data() + value.size() ||
      milliseconds < 1 || milliseconds > most) {
    return make_error(std::string(kHealthWaitVariable) + "=\"" + std::string(value) +
                      "\" is not a number of milliseconds from 1 to " + std::to_string(most) +
                      "; the usual limit applies");
  }
  return std::chrono::milliseconds(milliseconds);
}

SupervisorSettings supervisor_settings_for(const CommandLine& command_line) {
  SupervisorSettings settings;
  if (!command_line.automation) return settings;
  const char* value = std::getenv(kHealthWaitVariable);
  if (value == nullptr) return settings;
  auto limit = read_health_wait_limit(value);
  if (!limit) {
    log::warning(limit.error());
    return settings;
  }
  settings.health_wait_limit = *limit;
  return settings;
}

}  // namespace zelvane
