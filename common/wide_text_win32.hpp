#pragma once

// UTF-8 and UTF-16 at the boundary of the Windows API. Windows names are
// UTF-16 that may hold lone surrogates; those travel as three-byte sequences
// (the "generalized UTF-8" a surrogate would have) so they round-trip, and our
// UTF-8 check rejects them.

#include <string>
#include <string_view>

namespace zelvane::platform {

// `text` as UTF-16. Bytes that do not decode become U+FFFD.
std::wstring to_wide(std::string_view text);

// `text` as UTF-8; a lone surrogate becomes its three-byte form.
std::string from_wide(std::wstring_view text);

}  // namespace zelvane::platform
