// The application's own JSON reader and its record decoder, on any bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/record_decoder.hpp"

namespace {

using zelvane::json::FieldSpec;
using zelvane::json::FieldType;

// One required and one optional field, of two types, so inputs can reach both the missing-field
// and the wrong-type refusals.
constexpr FieldSpec kFields[] = {
    {"name", FieldType::kString, true},
    {"flag", FieldType::kBoolean, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = zelvane::json::parse_json(text);
  if (!document) return 0;
  (void)zelvane::json::describe_value(*document);
  // The caller chooses whether arrays count as records, so each document is decoded both ways:
  // ["a", true] can only succeed in the second.
  for (auto arrays : {zelvane::json::ArrayForm::kRejected, zelvane::json::ArrayForm::kAccepted})
    (void)zelvane::json::decode_record(*document, "Record", kFields, arrays);
  return 0;
}
