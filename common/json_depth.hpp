#pragma once

// A nesting limit for JSON from outside (the page, the agent, the network).
// Readers that build a tree, and code that copies or converts one, recurse
// once per level, so text nested deep enough overflows the stack. Checking the
// text first, without recursion, keeps every such reader safe.

#include <string_view>

namespace zelvane {

// Far deeper than any message of ours; far shallower than a stack overflow.
inline constexpr int kMaxJsonDepth = 128;

// Whether `text` opens no more than `max_depth` arrays and objects inside one
// another. Brackets inside strings do not count. Says nothing else about
// whether the text is valid JSON.
inline bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace zelvane
