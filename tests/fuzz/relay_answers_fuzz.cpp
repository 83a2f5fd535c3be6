// What a paired agent sends the service on its link: every message goes through the size and
// nesting check, then through each reader of hello/root announcements, listings and read answers.
// Whatever comes out must be what the service promises the browser: capped names, known codes,
// promises that fit the file.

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
      require(!name.empty() && name.size() <= zelvane::wire::kMaxNameBytes);
      require(name.find('/') == std::string::npos && name != "." && name != "..");
    }
    (void)answer->entries.dump();
  }
  auto read = read_read_answer(*message);
  if (auto* answer = std::get_if<ReadAnswer>(&read)) {
    require(answer->start <= answer->size && answer->length <= answer->size - answer->start);
    require(zelvane::wire::is_token(answer->etag));
  }
  return 0;
}
