/*
 * Lets two environment variables override the default ping period and the number of missed
 * answers. They are read separately, so a bad value leaves its own default in place and does not
 * affect the other.
 */
#include "ping_policy.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace zelvane::agent {

namespace {

// Beyond these a stopped service would look linked for hours.
constexpr unsigned long kMaxPingSeconds = 3600;
constexpr unsigned long kMaxMissedPings = 100;

std::optional<unsigned long> whole_number(const char* variable, unsigned long max) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return std::nullopt;
  const std::string_view value(text);
  unsigned long number = 0;
  // The whole text must be digits: 30 is accepted, while 30s stops at the s and fails the end
  // test. Signs, leading spaces and overflow are refused too, as are 0 and anything above max.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number == 0 || number > max) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

wire::PingPolicy ping_policy_from_environment() {
  wire::PingPolicy policy;
  if (auto seconds = whole_number(kPingSecondsVariable, kMaxPingSeconds)) {
    policy.period = std::chrono::seconds(*seconds);
  }
  if (auto count = whole_number(kMissedPingsVariable, kMaxMissedPings)) {
    policy.missed_answers = static_cast<unsigned>(*count);
  }
  return policy;
}

}  // namespace zelvane::agent
