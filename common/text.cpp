/*
 * Decodes, repairs, trims and upper-cases UTF-8 text, and converts bytes to and from hex. The
 * UTF-8 readers share decode_one and step through the text by the length it decoded; those that go
 * on past a malformed sequence step by bad_length, which is at least 1, so their loops advance.
 * decode_one reads the first byte without a check, so its callers must pass at least one.
 * Upper-casing repairs its input first and then relies on every character decoding.
 */
#include "text.hpp"

#include <algorithm>
#include <optional>

#include "unicode_upper_table.hpp"

namespace zelvane {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Decoded {
  char32_t code_point;
  size_t length;
};

// Decodes the character at the start of `bytes`. On a malformed sequence it
// gives nothing and `length` the bytes to replace by one U+FFFD (the longest
// prefix that could have started a valid sequence, at least one byte).
std::optional<Decoded> decode_one(std::string_view bytes, size_t& bad_length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  bad_length = 1;
  if (lead < 0x80) return Decoded{lead, 1};
  size_t needed;
  char32_t code_point;
  // The leads E0 and F0 raise `low` to keep out overlong forms, ED lowers `high` to keep out
  // surrogates, and F4 lowers it to stop at U+10FFFF. C0 and C1 match no branch, as they could
  // only start overlong forms of ASCII.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  for (size_t i = 1; i <= needed; ++i) {
    if (i >= bytes.size()) return std::nullopt;
    unsigned char next = byte(i);
    unsigned char min = i == 1 ? low : 0x80;
    unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return std::nullopt;
    // For E2 82 AC the value starts at 2, becomes 2 << 6 | 2 = 130, then 130 << 6 | 44 = 8364,
    // which is U+20AC.
    code_point = (code_point << 6) | (next & 0x3F);
    // Counts the bytes accepted so far: in E2 82 41 the third byte fails, bad_length is 2, and
    // to_valid_utf8 writes one U+FFFD and then decodes 41 afresh.
    bad_length = i + 1;
  }
  return Decoded{code_point, needed + 1};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::optional<Utf8Character> decode_utf8_character(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  size_t bad_length = 1;
  auto decoded = decode_one(bytes, bad_length);
  if (!decoded) return std::nullopt;
  return Utf8Character{decoded->code_point, decoded->length};
}

// The caller must pass a valid code point, since surrogates and values above U+10FFFF are not
// checked for. U+00E9 takes the two-byte branch: C0 | 3 and 80 | 29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t offset = 0;
  while (offset < bytes.size()) {
    size_t bad_length = 1;
    auto decoded = decode_one(bytes.substr(offset), bad_length);
    if (decoded) {
      out.append(bytes.substr(offset, decoded->length));
      offset += decoded->length;
    } else {
      out.append(kReplacementCharacter);
      offset += bad_length;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    size_t bad_length = 1;
    auto decoded = decode_one(bytes.substr(offset), bad_length);
    if (!decoded) return false;
    offset += decoded->length;
  }
  return true;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Each byte needs two digits, so an odd count is refused. Empty text gives an empty string, not
  // nothing.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

std::string trim_unicode_white_space(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;  // one past the last character that is not white space
  size_t offset = 0;
  bool seen_content = false;
  while (offset < text.size()) {
    size_t bad_length = 1;
    auto decoded = decode_one(text.substr(offset), bad_length);
    size_t length = decoded ? decoded->length : bad_length;
    // Malformed bytes count as content and are kept unchanged, so the result can still hold them.
    // As `end` moves only past content, white space between words stays: for " a b " `begin` is 1
    // and `end` is 4.
    if (!decoded || !is_white_space(decoded->code_point)) {
      if (!seen_content) begin = offset;
      seen_content = true;
      end = offset + length;
    }
    offset += length;
  }
  if (!seen_content) return "";
  return std::string(text.substr(begin, end - begin));
}

std::string to_unicode_upper(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  auto mappings = unicode_upper_mappings();
  std::string out;
  out.reserve(valid.size());
  size_t offset = 0;
  while (offset < valid.size()) {
    size_t bad_length = 1;
    auto decoded = decode_one(std::string_view(valid).substr(offset), bad_length);
    // `valid` is well-formed, so every character decodes.
    auto mapping = std::lower_bound(
        mappings.begin(), mappings.end(), decoded->code_point,
        [](const UpperMapping& entry, char32_t code_point) { return entry.from < code_point; });
    // The search needs the table sorted by `from` and gives the first entry not below the
    // character, so equality must still be tested. A character without an entry is copied as it
    // is.
    if (mapping != mappings.end() && mapping->from == decoded->code_point) {
      for (char32_t upper : mapping->to) {
        // Zeros in `to` are empty places, which lets entries map to different numbers of
        // characters.
        if (upper != 0) append_utf8(out, upper);
      }
    } else {
      out.append(valid, offset, decoded->length);
    }
    offset += decoded->length;
  }
  return out;
}

}  // namespace zelvane
