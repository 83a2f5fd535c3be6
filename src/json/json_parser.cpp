/*
 * Builds JsonValue trees in two ways: a recursive-descent parser reads text and records where
 * values end, and convert copies an existing nlohmann document without positions. Both refuse
 * containers nested beyond kMaxDepth, which also bounds their own recursion. In the parser the
 * first failure stores its message in error_ and returns false, and each caller passes that false
 * up until parse_document makes it an error. describe_value and position_suffix supply wording for
 * errors about the finished tree.
 */
#include <nlohmann/json.hpp>

#include "json/json_value.hpp"
#include "json_depth.hpp"
#include "text.hpp"

namespace zelvane::json {

namespace {

// The same limit every reader of outside JSON keeps.
constexpr int kMaxDepth = kMaxJsonDepth;
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// Good for one document, since the position and error are never reset. offset_ points at the next
// byte, while line_ and column_ describe the last one consumed.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<JsonValue> parse_document() {
    skip_white_space();
    JsonValue value;
    if (!parse_value(value, 0)) return make_error(error_);
    skip_white_space();
    if (offset_ < text_.size()) {
      // Consuming the stray byte first makes the error point at it: for "{} x" the message names
      // column 4. Other failures on an unexpected byte use the same step.
      advance();
      return fail("trailing characters");
    }
    return value;
  }

 private:
  bool at_end() const { return offset_ >= text_.size(); }
  char peek() const { return text_[offset_]; }

  // Consumes one byte and moves the position onto it.
  char advance() {
    char c = text_[offset_++];
    if (last_was_newline_) {
      ++line_;
      column_ = 0;
    }
    ++column_;
    last_was_newline_ = c == '\n';
    return c;
  }

  TextPosition here() const { return {line_, column_}; }

  Error fail(const std::string& description) {
    error_ =
        description + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
    return Error{error_};
  }
  bool failed(const std::string& description) {
    fail(description);
    return false;
  }
  bool failed_at_end(const char* what) { return failed(std::string("EOF while parsing ") + what); }

  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      advance();
    }
  }

  // depth counts the containers around this value. The text must already be at the value's first
  // byte, because white space is skipped by the callers.
  bool parse_value(JsonValue& out, int depth) {
    if (at_end()) return failed_at_end("a value");
    char c = peek();
    switch (c) {
      case '{':
        return parse_object(out, depth);
      case '[':
        return parse_array(out, depth);
      case '"':
        out.kind = JsonValue::Kind::kString;
        if (!parse_string(out.text)) return false;
        out.end = here();
        return true;
      case 't':
        return parse_literal("true", out, JsonValue::Kind::kBoolean, true);
      case 'f':
        return parse_literal("false", out, JsonValue::Kind::kBoolean, false);
      case 'n':
        return parse_literal("null", out, JsonValue::Kind::kNull, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        advance();
        return failed("expected value");
    }
  }

  bool parse_literal(std::string_view word, JsonValue& out, JsonValue::Kind kind, bool flag) {
    for (char expected : word) {
      if (at_end()) return failed_at_end("a value");
      // The mismatching byte is consumed, so "trxe" fails at column 3. What follows a complete
      // word is left to the caller: "nullx" at the top level ends as trailing characters.
      if (advance() != expected) return failed("expected value");
    }
    out.kind = kind;
    out.boolean = flag;
    out.end = here();
    return true;
  }

  bool is_digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  bool parse_number(JsonValue& out) {
    size_t start = offset_;
    // Tells how the number is written, not its value: 1.0 and 1e3 both count as non-integers.
    out.is_integer = true;
    if (peek() == '-') advance();
    if (!is_digit()) {
      if (!at_end()) advance();
      return failed("invalid number");
    }
    // A leading zero ends the integer part. "012" therefore reads as the number 0, and the 1 left
    // over is refused by the caller, here as trailing characters at column 2.
    if (advance() != '0') {
      while (is_digit())
        advance();
    }
    if (!at_end() && peek() == '.') {
      out.is_integer = false;
      advance();
      if (!is_digit()) return failed("invalid number");
      while (is_digit())
        advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      out.is_integer = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!is_digit()) return failed("invalid number");
      while (is_digit())
        advance();
    }
    out.kind = JsonValue::Kind::kNumber;
    // The digits are kept as text and not converted, so a long number is neither rounded nor able
    // to overflow here.
    out.text = std::string(text_.substr(start, offset_ - start));
    out.end = here();
    return true;
  }

  bool read_hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return failed_at_end("a string");
      char c = advance();
      // Each digit shifts the earlier ones up four bits, so the digits 00e9 give 0xE9. Upper and
      // lower case are both accepted.
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        value |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        value |= c - 'A' + 10;
      } else {
        return failed("invalid escape");
      }
    }
    return true;
  }

  bool parse_escape(std::string& out) {
    if (at_end()) return failed_at_end("a string");
    char c = advance();
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return failed("invalid escape");
    }
    unsigned unit = 0;
    if (!read_hex4(unit)) return false;
    // Characters above 0xFFFF are written as two escapes, the leading half first, so a trailing
    // half met here has no partner.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return failed("lone trailing surrogate in hex escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at_end() || peek() != '\\') return failed("lone leading surrogate in hex escape");
      advance();
      if (at_end() || advance() != 'u') return failed("lone leading surrogate in hex escape");
      unsigned low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return failed("lone leading surrogate in hex escape");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  // Copies one UTF-8 encoded character, rejecting malformed sequences.
  bool copy_utf8_character(std::string& out) {
    auto character = decode_utf8_character(text_.substr(offset_));
    if (!character) {
      advance();
      return failed("invalid unicode code point");
    }
    // Going through advance for each byte keeps the position right, and means columns count bytes:
    // a two-byte character moves the column by two.
    for (size_t i = 0; i < character->length; ++i)
      out += advance();
    return true;
  }

  // Appends to `out`, so callers pass an empty string. The text must be at the opening quote,
  // which is consumed without a check.
  bool parse_string(std::string& out) {
    advance();  // opening quote
    for (;;) {
      if (at_end()) return failed_at_end("a string");
      char c = peek();
      if (c == '"') {
        advance();
        return true;
      }
      // The cast to unsigned char in the next test matters where char is signed: bytes from 0x80
      // up would be negative there and be taken for control characters.
      if (c == '\\') {
        advance();
        if (!parse_escape(out)) return false;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        return failed("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (!copy_utf8_character(out)) {
        return false;
      }
    }
  }

  bool parse_array(JsonValue& out, int depth) {
    // With a limit of 2, "[[1]]" is read but the third bracket of "[[[" is refused. The check
    // precedes the advance, so the error carries the position of the byte before the bracket.
    if (depth >= kMaxDepth) return failed(kRecursionLimit);
    advance();
    out.kind = JsonValue::Kind::kArray;
    skip_white_space();
    // The empty list is handled apart from the loop so that a comma must be followed by a value:
    // "[1,]" fails with "expected value" at column 4.
    if (!at_end() && peek() == ']') {
      advance();
      out.end = here();
      return true;
    }
    for (;;) {
      skip_white_space();
      JsonValue item;
      if (!parse_value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skip_white_space();
      if (at_end()) return failed_at_end("a list");
      char c = advance();
      if (c == ']') break;
      if (c != ',') return failed("expected `,` or `]`");
    }
    out.end = here();
    return true;
  }

  bool parse_object(JsonValue& out, int depth) {
    if (depth >= kMaxDepth) return failed(kRecursionLimit);
    advance();
    out.kind = JsonValue::Kind::kObject;
    skip_white_space();
    // As with lists, a closing brace is accepted without a member only here. After a comma a key
    // is required, so {"a":1,} fails at column 8.
    if (!at_end() && peek() == '}') {
      advance();
      out.end = here();
      return true;
    }
    for (;;) {
      skip_white_space();
      if (at_end()) return failed_at_end("an object");
      if (peek() != '"') {
        advance();
        return failed("key must be a string");
      }
      JsonMember member;
      if (!parse_string(member.name)) return false;
      // This is the closing quote's position: in {"a":1} the name ends at column 4 and the value
      // at column 6.
      member.name_end = here();
      skip_white_space();
      if (at_end()) return failed_at_end("an object");
      if (advance() != ':') return failed("expected `:`");
      skip_white_space();
      if (!parse_value(member.value, depth + 1)) return false;
      out.members.push_back(std::move(member));
      skip_white_space();
      if (at_end()) return failed_at_end("an object");
      char c = advance();
      if (c == '}') break;
      if (c != ',') return failed("expected `,` or `}`");
    }
    out.end = here();
    return true;
  }

  // Only a view, so the text must outlive the parser. The finished tree holds its own copies and
  // does not depend on it.
  std::string_view text_;
  size_t offset_ = 0;
  int line_ = 1;
  int column_ = 0;
  bool last_was_newline_ = false;
  std::string error_;
};

}  // namespace

Result<JsonValue> parse_json(std::string_view text) {
  return Parser(text).parse_document();
}

namespace {

// False when `value` nests deeper than the reader would accept.
bool convert(const nlohmann::json& value, JsonValue& out, int depth) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      out.kind = JsonValue::Kind::kBoolean;
      out.boolean = value.get<bool>();
      return true;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      out.kind = JsonValue::Kind::kNumber;
      out.is_integer = !value.is_number_float();
      // This is nlohmann's spelling, not the one in the source text: 1e3 comes out as 1000.0.
      out.text = value.dump();
      return true;
    case nlohmann::json::value_t::string:
      out.kind = JsonValue::Kind::kString;
      out.text = value.get<std::string>();
      return true;
    case nlohmann::json::value_t::array:
      if (depth >= kMaxDepth) return false;
      out.kind = JsonValue::Kind::kArray;
      for (const auto& item : value) {
        // The reference from emplace_back stays valid during the call, because the recursion adds
        // only to the new item's own lists and not to `out.items`.
        if (!convert(item, out.items.emplace_back(), depth + 1)) return false;
      }
      return true;
    case nlohmann::json::value_t::object:
      if (depth >= kMaxDepth) return false;
      out.kind = JsonValue::Kind::kObject;
      // nlohmann's default object is sorted by name and holds each name once, so source order and
      // repeats are already gone by this point.
      for (const auto& [name, member] : value.items()) {
        auto& converted = out.members.emplace_back(JsonMember{name, {}, {}});
        if (!convert(member, converted.value, depth + 1)) return false;
      }
      return true;
    // Null lands here and needs no work, because a new JsonValue is already null.
    default:
      return true;
  }
}

}  // namespace

Result<JsonValue> from_nlohmann(const nlohmann::json& value) {
  JsonValue out;
  // Starts at depth 0 like parse_document, so both ways of building a tree accept the same
  // nesting.
  if (!convert(value, out, 0)) return make_error(kRecursionLimit);
  return out;
}

std::string describe_value(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBoolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::kNumber:
      return (value.is_integer ? "integer `" : "floating point `") + value.text + "`";
    // Writing it as JSON adds the quotes and escapes control characters. The replace handler
    // matters for text from from_nlohmann, which is not checked for valid UTF-8: bad bytes are
    // substituted where dump would otherwise throw.
    case JsonValue::Kind::kString:
      return "string " + nlohmann::json(value.text)
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case JsonValue::Kind::kArray:
      return "sequence";
    case JsonValue::Kind::kObject:
      return "map";
  }
  return "value";
}

std::string position_suffix(TextPosition position) {
  // Values from from_nlohmann have position {0, 0}, so messages about them end without a place.
  if (!position.known()) return "";
  return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

}  // namespace zelvane::json
