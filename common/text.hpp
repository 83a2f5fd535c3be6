#pragma once

// Small text helpers shared by the modules.

#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

struct Utf8Character {
  char32_t code_point;
  size_t length;  // in bytes
};

// The well-formed UTF-8 character that starts `bytes`, or nothing when it
// starts with a malformed sequence (or is empty).
std::optional<Utf8Character> decode_utf8_character(std::string_view bytes);

// Appends `code_point` encoded as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// `bytes` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as lower-case hex, two digits a byte: any bytes, written in ASCII.
std::string to_hex(std::string_view bytes);

// The bytes `hex` stands for (either case); nothing when it is not an even number of hex digits.
std::optional<std::string> from_hex(std::string_view hex);

// `text` (UTF-8) without Unicode white space at either end.
std::string trim_unicode_white_space(std::string_view text);

// `text` (UTF-8) upper-cased by the Unicode case mapping, including the
// mappings that change length ("ß" becomes "SS").
std::string to_unicode_upper(std::string_view text);

}  // namespace zelvane
