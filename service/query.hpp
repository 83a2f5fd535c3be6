#pragma once

// The query of a request URL, read strictly. libsoup's own reading cuts a value at an escaped NUL
// ("a%00b" reads as "a"), which would let a path say one thing to a check and another to the
// disk; here such a query is no query at all.

#include <map>
#include <optional>
#include <string>

namespace zelvane::service {

// name -> value for "a=1&b=x%2Fy" ('+' is a space, as forms write it). Nothing when an escape is
// malformed, a name or value holds a NUL or is not UTF-8, or a name comes twice.
std::optional<std::map<std::string, std::string>> parse_query(const char* raw_query);

}  // namespace zelvane::service
