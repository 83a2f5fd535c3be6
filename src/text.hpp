#pragma once

// Small text helpers shared by the modules.

#include <string>
#include <string_view>

namespace zelvane {

// `bytes` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `text` (UTF-8) without Unicode white space at either end.
std::string trim_unicode_white_space(std::string_view text);

// `text` (UTF-8) upper-cased by the Unicode case mapping, including the
// mappings that change length ("ß" becomes "SS").
std::string to_unicode_upper(std::string_view text);

}  // namespace zelvane
