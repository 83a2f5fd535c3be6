/*
 * Splits a raw query at "&" and the first "=", then decodes each side, so an escaped separator
 * stays part of its value. One bad field voids the whole query.
 */
#include "query.hpp"

#include <string_view>

#include "text.hpp"

namespace zelvane::service {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      // Both digits must exist: "%2F" gives 2 * 16 + 15 = 47, a slash, while a trailing "%2" is
      // refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  // Checked after decoding, since one character may span several escapes.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> parse_query(const char* raw_query) {
  std::map<std::string, std::string> fields;
  // No query is an empty map, not a failure.
  if (raw_query == nullptr) return fields;
  std::string_view rest(raw_query);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto name = unescape(pair.substr(0, eq));
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // Names are compared decoded, so "a=1&%61=2" is a duplicate.
    if (!name || !value || !fields.emplace(std::move(*name), std::move(*value)).second) {
      return std::nullopt;
    }
  }
  return fields;
}

}  // namespace zelvane::service
