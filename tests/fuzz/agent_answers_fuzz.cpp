// The agent's two JSON answers, as the application reads them.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent_client/agent_command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zelvane::parse_agent_status(text);
  (void)zelvane::parse_agent_capabilities(text);
  return 0;
}
