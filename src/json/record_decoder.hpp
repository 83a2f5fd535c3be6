#pragma once

// Strict decoding of small JSON records: members matched by exact name, other
// members skipped, a repeated member or a missing required one is an error,
// no type coercion, null in an optional field counts as absent. A tolerated
// field (one a peer may not know, so may use for something else) of another
// type counts as absent too, and is named among the ignored.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "result.hpp"

namespace zelvane::json {

enum class FieldType { kString, kBoolean, kInteger };

struct FieldSpec {
  std::string_view name;
  FieldType type;
  bool required;
  bool tolerated = false;
};

// Whether a JSON array with one element per field, in declaration order, is
// accepted as the record.
enum class ArrayForm { kRejected, kAccepted };

// One decoded field; every member is empty for an absent optional field.
struct FieldValue {
  std::optional<std::string> string;
  std::optional<bool> boolean;
  std::optional<long long> integer;
};

// Decodes `value` into one FieldValue per spec, in declaration order.
// Error: e.g. "missing field `configured` at line 1 column 2",
// "invalid type: string \"true\", expected a boolean at line 1 column 25".
Result<std::vector<FieldValue>> decode_record(const JsonValue& value, std::string_view record_name,
                                              std::span<const FieldSpec> fields, ArrayForm arrays);

// A decoded record read by member name, so a field added anywhere in the
// declaration shifts nothing.
class NamedFields {
 public:
  NamedFields(std::span<const FieldSpec> fields, std::vector<FieldValue> values)
      : fields_(fields), values_(std::move(values)) {}

  // The value of the field declared as `name`; a name not declared is a
  // mistake of the caller's and reads as absent.
  const FieldValue& operator[](std::string_view name) const;

  // The tolerated fields that held a value of another type, as
  // "`workerPid`: invalid type: string \"n/a\", expected an integer …".
  const std::vector<std::string>& ignored() const { return ignored_; }
  void set_ignored(std::vector<std::string> ignored) { ignored_ = std::move(ignored); }

 private:
  std::span<const FieldSpec> fields_;
  std::vector<FieldValue> values_;
  std::vector<std::string> ignored_;
};

// decode_record, read by name, with the tolerated fields it ignored.
Result<NamedFields> decode_named_record(const JsonValue& value, std::string_view record_name,
                                        std::span<const FieldSpec> fields, ArrayForm arrays);

}  // namespace zelvane::json
