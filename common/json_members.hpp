#pragma once

// Typed reads of one member of a JSON object from outside: a member that is
// missing or of another type reads as absent, never as an exception.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvane {

inline const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

inline std::optional<std::uint64_t> count_member(const nlohmann::json& object, const char* key,
                                                 std::uint64_t max = UINT64_MAX) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace zelvane
