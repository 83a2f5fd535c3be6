#pragma once

// What the service takes from an agent, checked and cut to size before anything else sees it: an
// agent is another program on the network, and a paired one may still be hostile or broken. Pure
// functions; nothing here trusts a member's presence, type, size or nesting.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelvane::service {

// One message from an agent: nothing when it is too big, nested too deep, not JSON or not an
// object. Checked before parsing, so no message can exhaust the stack or the memory.
std::optional<nlohmann::json> parse_agent_message(std::string_view text);

// `text` as valid UTF-8 of at most `max_bytes` bytes, cut at a character boundary.
std::string capped_text(std::string_view text, std::size_t max_bytes);

// A "hello" or "root" message: what the agent shares.
struct RootAnnouncement {
  std::string name;  // capped at wire::kMaxNameBytes
  std::string id;    // a token, or empty
  bool available = true;
};
std::optional<RootAnnouncement> read_root_announcement(const nlohmann::json& message);

// A refusal the agent answered with. `code` is one of the wire:: refusal codes, or "refused" for
// anything else.
struct AgentRefusal {
  std::string code;
  std::optional<std::uint64_t> size;  // for bad_range: the file's size
};

struct ListingAnswer {
  std::string root_id;
  // Only well-formed entries: {name, type, modified[, size][, nameHex]}. "name" is UTF-8; an entry
  // whose name is not UTF-8 has it rendered there and its bytes, as hex, in nameHex.
  nlohmann::json entries;
  bool truncated = false;
  // Entries left out, by reason (wire::kOmitted... and the like): the agent's, and those it sent
  // that the service could not take.
  nlohmann::json omitted;
};
std::variant<ListingAnswer, AgentRefusal> read_listing_answer(const nlohmann::json& response);

struct ReadAnswer {
  std::uint64_t size = 0;    // of the whole file
  std::uint64_t start = 0;   // first byte to be sent
  std::uint64_t length = 0;  // bytes to be sent; start + length <= size
  std::int64_t modified = 0;
  std::string etag;  // a token
};
std::variant<ReadAnswer, AgentRefusal> read_read_answer(const nlohmann::json& response);

}  // namespace zelvane::service
