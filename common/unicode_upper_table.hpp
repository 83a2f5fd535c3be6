#pragma once

// The full Unicode upper-case mapping, language-independent, generated from
// the Unicode data files by scripts/gen-unicode-upper.py.

#include <span>

namespace zelvane {

// One character whose upper case differs from itself: up to three characters,
// the unused ones zero ("ß" maps to "S", "S").
struct UpperMapping {
  char32_t from;
  char32_t to[3];
};

// Every mapping, sorted by `from`.
std::span<const UpperMapping> unicode_upper_mappings();

}  // namespace zelvane
