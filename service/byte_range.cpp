/*
 * Turns the text of two request headers into values, treating input it can't read as absent
 * instead of reporting an error. Both parsers trim blanks first, and every number goes through one
 * strict reader, so a half-valid range yields nothing at all. A parsed range holds either a suffix
 * or a first byte with an optional last one, and the JSON form relies on that split.
 */
#include "byte_range.hpp"

#include <charconv>
#include <string_view>

#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters such as "12x"; a value too large for 64 bits comes
  // back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

nlohmann::json ByteRange::to_json() const {
  if (suffix) return {{"suffix", *suffix}};
  nlohmann::json range = {{"first", first.value_or(0)}};
  if (last) range["last"] = *last;
  return range;
}

std::optional<ByteRange> parse_range(const char* header) {
  if (header == nullptr) return std::nullopt;
  std::string_view text = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text = trimmed(text.substr(kUnit.size()));
  if (text.find(',') != std::string_view::npos) return std::nullopt;
  // Splits at the first dash: "5-6-7" leaves "6-7" behind it, which number() refuses.
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view before = trimmed(text.substr(0, dash));
  const std::string_view after = trimmed(text.substr(dash + 1));
  ByteRange range;
  if (before.empty()) {
    range.suffix = number(after);
    if (!range.suffix) return std::nullopt;
    return range;
  }
  range.first = number(before);
  if (!range.first) return std::nullopt;
  if (!after.empty()) {
    range.last = number(after);
    // Both ends are inclusive, so "5-5" passes as one byte while "5-4" is refused.
    if (!range.last || *range.last < *range.first) return std::nullopt;
  }
  return range;
}

std::optional<std::string> parse_if_range(const char* header) {
  if (header == nullptr) return std::nullopt;
  std::string_view text = trimmed(header);
  // The length check keeps a lone quote from serving as both ends.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  if (!wire::is_token(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace zelvane::service
