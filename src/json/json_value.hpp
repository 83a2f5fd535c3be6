#pragma once

// A JSON document as read from text, remembering where each value ended so
// that decoding errors can say where the problem is.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.hpp"

namespace zelvane::json {

// 1-based line and column of a character; {0, 0} for values not read from text.
struct TextPosition {
  int line = 0;
  int column = 0;
  bool known() const { return line > 0; }
};

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's content, or a number as written
  bool is_integer = false;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in document order, repeats kept
  TextPosition end;                 // the value's last character
};

struct JsonMember {
  std::string name;
  TextPosition name_end;
  JsonValue value;
};

// Parses exactly one JSON value, optionally surrounded by white space.
// Error: a short description, then " at line L column C", e.g.
// "expected value at line 1 column 1" or "trailing characters at line 1 column 3".
Result<JsonValue> parse_json(std::string_view text);

// The same value built from a document that was parsed elsewhere (no
// positions). Error: "recursion limit exceeded" for nesting the reader would
// refuse too.
Result<JsonValue> from_nlohmann(const nlohmann::json& value);

// How a value is named in a type error: `string "true"`, `integer `1``, `null`.
std::string describe_value(const JsonValue& value);

// " at line L column C" for a known position, else nothing.
std::string position_suffix(TextPosition position);

}  // namespace zelvane::json
