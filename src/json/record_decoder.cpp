/*
 * Turns a parsed JSON value into one FieldValue per FieldSpec, where index i of the result belongs
 * to fields[i] throughout. Both public entry points go through decode_record_noting_ignored, which
 * picks the object or the array path; both paths hand single values to decode_field, and the first
 * error they return ends the decoding. decode_named_record pairs the values with their specs so
 * that operator[] can find them by name. NamedFields holds only a span of the specs, so the spec
 * array must outlive it.
 */
#include "json/record_decoder.hpp"

#include <cassert>
#include <charconv>

namespace zelvane::json {

namespace {

const char* expected_name(FieldType type) {
  switch (type) {
    case FieldType::kString:
      return "a string";
    case FieldType::kBoolean:
      return "a boolean";
    case FieldType::kInteger:
      return "an integer";
  }
  return "a value";
}

Result<FieldValue> decode_field(const JsonValue& value, const FieldSpec& field) {
  FieldValue out;
  // Null in an optional field succeeds with all three members empty; in a required one it matches
  // none of the branches below and ends as an invalid type.
  if (value.kind == JsonValue::Kind::kNull && !field.required) return out;
  if (field.type == FieldType::kString && value.kind == JsonValue::Kind::kString) {
    out.string = value.text;
    return out;
  }
  if (field.type == FieldType::kBoolean && value.kind == JsonValue::Kind::kBoolean) {
    out.boolean = value.boolean;
    return out;
  }
  if (field.type == FieldType::kInteger && value.kind == JsonValue::Kind::kNumber &&
      value.is_integer) {
    long long number = 0;
    auto [end, error] =
        std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
    // The number is read from its text, so 9223372036854775808, one above the long long maximum,
    // fails here as an invalid value instead of wrapping; text that from_chars leaves partly
    // unread fails as well.
    if (error != std::errc() || end != value.text.data() + value.text.size()) {
      return make_error("invalid value: " + describe_value(value) + ", expected i64" +
                        position_suffix(value.end));
    }
    out.integer = number;
    return out;
  }
  return make_error("invalid type: " + describe_value(value) + ", expected " +
                    expected_name(field.type) + position_suffix(value.end));
}

Result<std::vector<FieldValue>> decode_object(const JsonValue& object,
                                              std::span<const FieldSpec> fields,
                                              std::vector<std::string>* ignored) {
  std::vector<FieldValue> values(fields.size());
  // Tracks presence apart from the values, since a member holding null or a tolerated mismatch
  // leaves its FieldValue empty although it was there.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& member : object.members) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (member.name != fields[i].name) continue;
      if (seen[i]) {
        return make_error("duplicate field `" + member.name + "`" +
                          position_suffix(member.name_end));
      }
      // Marked before decoding, so a tolerated member of the wrong type still counts as present: a
      // second one is a duplicate, and the check for missing fields below passes.
      seen[i] = true;
      auto decoded = decode_field(member.value, fields[i]);
      if (!decoded && fields[i].tolerated) {
        if (ignored) ignored->push_back("`" + member.name + "`: " + decoded.error());
        continue;
      }
      if (!decoded) return std::move(decoded).take_error();
      values[i] = std::move(decoded.value());
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    // Runs after all members, since they may come in any order; the first missing field in
    // declaration order is the one reported.
    if (!seen[i] && fields[i].required) {
      return make_error("missing field `" + std::string(fields[i].name) + "`" +
                        position_suffix(object.end));
    }
  }
  return values;
}

Result<std::vector<FieldValue>> decode_array(const JsonValue& array,
                                             std::span<const FieldSpec> fields) {
  // Elements carry no names, so position alone pairs them with specs and the length must match
  // exactly, optional fields included: two elements for three specs is an error.
  if (array.items.size() != fields.size()) {
    return make_error("invalid length " + std::to_string(array.items.size()) +
                      ", expected an array of " + std::to_string(fields.size()) + " elements" +
                      position_suffix(array.end));
  }
  std::vector<FieldValue> values;
  for (size_t i = 0; i < fields.size(); ++i) {
    auto decoded = decode_field(array.items[i], fields[i]);
    if (!decoded) return std::move(decoded).take_error();
    values.push_back(std::move(decoded.value()));
  }
  return values;
}

Result<std::vector<FieldValue>> decode_record_noting_ignored(const JsonValue& value,
                                                             std::string_view record_name,
                                                             std::span<const FieldSpec> fields,
                                                             ArrayForm arrays,
                                                             std::vector<std::string>* ignored) {
  if (value.kind == JsonValue::Kind::kObject) return decode_object(value, fields, ignored);
  if (value.kind == JsonValue::Kind::kArray && arrays == ArrayForm::kAccepted) {
    return decode_array(value, fields);
  }
  return make_error("invalid type: " + describe_value(value) + ", expected struct " +
                    std::string(record_name) + position_suffix(value.end));
}

}  // namespace

Result<std::vector<FieldValue>> decode_record(const JsonValue& value, std::string_view record_name,
                                              std::span<const FieldSpec> fields, ArrayForm arrays) {
  return decode_record_noting_ignored(value, record_name, fields, arrays, nullptr);
}

const FieldValue& NamedFields::operator[](std::string_view name) const {
  for (size_t i = 0; i < fields_.size() && i < values_.size(); ++i) {
    if (fields_[i].name == name) return values_[i];
  }
  assert(!"a field read by a name it was not declared with");
  // Static because a reference is returned; with NDEBUG defined the assert vanishes and this empty
  // value is what the caller reads.
  static const FieldValue kAbsent;
  return kAbsent;
}

Result<NamedFields> decode_named_record(const JsonValue& value, std::string_view record_name,
                                        std::span<const FieldSpec> fields, ArrayForm arrays) {
  std::vector<std::string> ignored;
  auto values = decode_record_noting_ignored(value, record_name, fields, arrays, &ignored);
  if (!values) return std::move(values).take_error();
  NamedFields named(fields, std::move(values).value());
  named.set_ignored(std::move(ignored));
  return named;
}

}  // namespace zelvane::json
