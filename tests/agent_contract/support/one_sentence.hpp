#pragma once

#include <string>

namespace agent_contract {

// What the application shows after "Pairing failed: " and the like: one line, one sentence.
inline bool is_one_sentence(const std::string& err) {
  std::string text = err;
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return !text.empty() && text.find('\n') == std::string::npos && text.back() == '.';
}

}  // namespace agent_contract
