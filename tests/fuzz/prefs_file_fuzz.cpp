// The preferences file's content, whatever the disk holds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "prefs/prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto prefs = zelvane::parse_prefs(text)) (void)zelvane::format_prefs(*prefs);
  return 0;
}
