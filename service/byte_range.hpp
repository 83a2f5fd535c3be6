#pragma once

// The Range and If-Range headers of a download, read into what the agent is asked for.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvane::service {

// One byte range, as "bytes=A-B", "bytes=A-" or "bytes=-N" say it.
struct ByteRange {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> suffix;  // the last N bytes

  // {"first", "last"} or {"suffix"}, as the agent reads it.
  nlohmann::json to_json() const;
};

// The range a Range header asks for, or nothing: a header that is absent, malformed or names more
// than one range is ignored, and the whole file is sent (as HTTP allows).
std::optional<ByteRange> parse_range(const char* header);

// The entity tag an If-Range header names, without its quotes; nothing for a date or a weak tag,
// which this service cannot match: the range is then ignored.
std::optional<std::string> parse_if_range(const char* header);

}  // namespace zelvane::service
