// What a paired agent sends the service on its link: every message goes through the size and
// nesting check, then through each reader of hello/root announcements, listings and read answers.
// Whatever comes out must be what the service promises the browser: names of at most 255 bytes
// (their hex beside them when not UTF-8), known codes and reasons, promises that fit the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay_answers.hpp"
#include "text.hpp"
#include "wire_protocol.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvane::service;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string capped = capped_text(text, zelvane::wire::kMaxNameBytes);
  require(capped.size() <= zelvane::wire::kMaxNameBytes && zelvane::is_valid_utf8(capped));

  auto message = parse_agent_message(text);
  if (!message) return 0;
  if (auto root = read_root_announcement(*message)) {
    require(root->name.size() <= zelvane::wire::kMaxNameBytes);
    require(root->id.empty() || zelvane::wire::is_token(root->id));
  }
  auto listing = read_listing_answer(*message);
  if (auto* answer = std::get_if<ListingAnswer>(&listing)) {
    require(answer->entries.size() <= zelvane::wire::kMaxListingEntries);
    for (const auto& entry : answer->entries) {
      const auto& name = entry["name"].get_ref<const std::string&>();
      // The bytes the entry stands for: a name of at most 255 of them, one path component.
      std::string bytes = name;
      if (entry.contains(zelvane::wire::kNameHexMember)) {
        auto decoded =
            zelvane::from_hex(entry[zelvane::wire::kNameHexMember].get_ref<const std::string&>());
        require(decoded.has_value() && !zelvane::is_valid_utf8(*decoded));
        require(zelvane::to_valid_utf8(*decoded) == name);
        bytes = *decoded;
      }
      require(zelvane::is_valid_utf8(name));
      require(!bytes.empty() && bytes.size() <= zelvane::wire::kMaxNameBytes);
      require(bytes.find('/') == std::string::npos && bytes != "." && bytes != "..");
    }
    (void)answer->entries.dump();
    require(answer->omitted.is_object() && answer->omitted.size() <= 8);
    for (const auto& [reason, count] : answer->omitted.items())
      require(count.is_number_unsigned() && count.get<std::uint64_t>() > 0);
    (void)answer->omitted.dump();
  }
  auto read = read_read_answer(*message);
  if (auto* answer = std::get_if<ReadAnswer>(&read)) {
    require(answer->start <= answer->size && answer->length <= answer->size - answer->start);
    require(zelvane::wire::is_token(answer->etag));
  }
  return 0;
}
