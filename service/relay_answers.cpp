/*
 * Turns JSON from an agent into plain values in two steps: parse_agent_message bounds and parses
 * the text, and a reader for each kind of message then picks members out of the object. The
 * listing and read answers both test "ok" first and become an AgentRefusal when it does not hold.
 * After that they differ: a listing drops and counts the entries it cannot use, while a read
 * answer with one bad number or etag is refused whole. No state is kept between calls.
 */
#include "relay_answers.hpp"

#include <algorithm>

#include "agent_refusals.hpp"
#include "json_depth.hpp"
#include "json_members.hpp"
#include "text.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

// JSON numbers are exact up to 2^53 in the browser that shows them; no file is that large.
constexpr std::uint64_t kMaxExactNumber = 1ull << 53;

std::optional<std::uint64_t> exact_count(const nlohmann::json& object, const char* key) {
  return count_member(object, key, kMaxExactNumber);
}

// A missing member or a non-integer, 12.0 included, gives 0, so a caller cannot tell these from a
// real time of 0. Negative times are kept.
std::int64_t time_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  const auto value = it->get<std::int64_t>();
  const auto limit = static_cast<std::int64_t>(kMaxExactNumber);
  return value > limit || value < -limit ? 0 : value;
}

// Only a JSON true counts: 1, "true" or a missing member makes the response a refusal.
bool ok_member(const nlohmann::json& response) {
  auto it = response.find("ok");
  return it != response.end() && it->is_boolean() && it->get<bool>();
}

AgentRefusal refusal_of(const nlohmann::json& response) {
  const std::string* code = string_member(response, "code");
  AgentRefusal refusal{agent_refusal_kind(code != nullptr ? *code : "").code, std::nullopt};
  // Other refusals leave the size empty even if the agent sent one.
  if (refusal.code == wire::kBadRange) refusal.size = exact_count(response, "size");
  return refusal;
}

// A name as the agent's folder can hold it: one path component, never "." or "..".
bool is_entry_name(const std::string& name) {
  // Length is counted in bytes, not characters. JSON escapes and hex can both put a NUL into a
  // std::string, where C path functions would stop short.
  return !name.empty() && name.size() <= wire::kMaxNameBytes && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The reasons a listing may give for what it left out; any other is counted as malformed.
bool is_omission_reason(const std::string& reason) {
  for (const char* known :
       {wire::kKeptPrivate, wire::kOutsideRoot, wire::kUnreadable, wire::kOmittedBrokenLink,
        wire::kOmittedSpecialFile, wire::kOmittedNameTooLong, wire::kOmittedMalformed}) {
    if (reason == known) return true;
  }
  return false;
}

// The bytes of an entry's name: its nameHex when it has one, else its name. Nothing when neither
// is a string, or the hex is not hex.
std::optional<std::string> entry_name_bytes(const nlohmann::json& entry) {
  // Hex that fails to decode does not fall back to "name"; the entry then has no name at all.
  if (const std::string* hex = string_member(entry, wire::kNameHexMember)) return from_hex(*hex);
  if (const std::string* name = string_member(entry, "name")) return *name;
  return std::nullopt;
}

// Adds with a ceiling of 2^53. Capping `more` before the sum keeps it from wrapping: with 1 so far
// and 2^64-1 more, a plain sum would be 0.
void count(nlohmann::json& omitted, const std::string& reason, std::uint64_t more) {
  const std::uint64_t so_far = omitted.value(reason, std::uint64_t{0});
  omitted[reason] = std::min(kMaxExactNumber, so_far + std::min(more, kMaxExactNumber));
}

}  // namespace

std::optional<nlohmann::json> parse_agent_message(std::string_view text) {
  // The size test comes first, so the depth scan only runs over text of bounded length.
  if (text.size() > wire::kMaxLinkMessageBytes || !json_depth_within(text)) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value, which is not an object, so the
  // next test covers both cases.
  auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
  return message;
}

std::string capped_text(std::string_view text, std::size_t max_bytes) {
  // The four extra bytes keep a character that straddles the limit whole during conversion, and
  // the rest of a long text is never converted.
  std::string valid = to_valid_utf8(text.substr(0, std::min(text.size(), max_bytes + 4)));
  if (valid.size() <= max_bytes) return valid;
  // valid[end] is the first byte cut off, and it exists because valid is longer than max_bytes.
  // With a limit of 5, "abcdé" is 6 bytes and byte 5 is the second half of "é", so end steps back
  // to 4 and "abcd" remains.
  std::size_t end = max_bytes;
  // Back to the start of the character the cut falls in.
  while (end > 0 && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80)
    --end;
  valid.resize(end);
  return valid;
}

// Each member is judged alone: a missing or ill-formed one leaves its default, so even an empty
// object gives an announcement, with no name or id and available true.
std::optional<RootAnnouncement> read_root_announcement(const nlohmann::json& message) {
  RootAnnouncement root;
  if (const std::string* name = string_member(message, "rootName")) {
    root.name = capped_text(*name, wire::kMaxNameBytes);
  }
  if (const std::string* id = string_member(message, "rootId");
      id != nullptr && wire::is_token(*id)) {
    root.id = *id;
  }
  if (auto it = message.find("rootAvailable"); it != message.end() && it->is_boolean()) {
    root.available = it->get<bool>();
  }
  return root;
}

std::variant<ListingAnswer, AgentRefusal> read_listing_answer(const nlohmann::json& response) {
  if (!ok_member(response)) return refusal_of(response);
  ListingAnswer listing;
  listing.entries = nlohmann::json::array();
  if (const std::string* id = string_member(response, "rootId");
      id != nullptr && wire::is_token(*id)) {
    listing.root_id = *id;
  }
  // Must be an object before the first count(): json::value throws on the null a new json holds.
  listing.omitted = nlohmann::json::object();
  if (auto omitted = response.find("omitted"); omitted != response.end() && omitted->is_object()) {
    for (const auto& [reason, counted] : omitted->items()) {
      if (!counted.is_number_unsigned() || counted.get<std::uint64_t>() == 0) continue;
      // Unknown reasons share one key, so two of them with counts 2 and 3 add 5 to malformed.
      count(listing.omitted, is_omission_reason(reason) ? reason : wire::kOmittedMalformed,
            counted.get<std::uint64_t>());
    }
  }
  auto entries = response.find("entries");
  if (entries == response.end() || !entries->is_array()) return listing;
  for (const auto& entry : *entries) {
    // The cap counts entries kept, not entries seen, and is tested only when another one follows:
    // a listing of exactly the maximum is not marked truncated.
    if (listing.entries.size() >= wire::kMaxListingEntries) {
      listing.truncated = true;
      break;
    }
    auto name = entry.is_object() ? entry_name_bytes(entry) : std::nullopt;
    const std::string* type = entry.is_object() ? string_member(entry, "type") : nullptr;
    const bool folder = type != nullptr && *type == "folder";
    if (!name || (!folder && (type == nullptr || *type != "file"))) {
      count(listing.omitted, wire::kOmittedMalformed, 1);
      continue;
    }
    if (!is_entry_name(*name)) {
      count(
          listing.omitted,
          name->size() > wire::kMaxNameBytes ? wire::kOmittedNameTooLong : wire::kOmittedMalformed,
          1);
      continue;
    }
    nlohmann::json item = {{"name", to_valid_utf8(*name)},
                           {"type", folder ? "folder" : "file"},
                           {"modified", time_member(entry, "modified")}};
    // Made from the checked bytes, not copied from the agent, so a name that arrived as hex but is
    // valid UTF-8 gets no nameHex.
    if (!is_valid_utf8(*name)) item[wire::kNameHexMember] = to_hex(*name);
    // A file whose size is missing or unusable is still listed, with size 0; a folder has no size
    // member.
    if (!folder) item["size"] = exact_count(entry, "size").value_or(0);
    listing.entries.push_back(std::move(item));
  }
  // The agent can report truncation but cannot clear the mark set by the cap above.
  if (auto it = response.find("truncated"); it != response.end() && it->is_boolean()) {
    listing.truncated = listing.truncated || it->get<bool>();
  }
  return listing;
}

// Testing start against size first keeps size - start from wrapping, and no sum is needed. For
// size 100 and start 90, length 10 passes and 11 is refused. Length 0 passes only for an empty
// file, where start must then be 0 too.
std::variant<ReadAnswer, AgentRefusal> read_read_answer(const nlohmann::json& response) {
  if (!ok_member(response)) return refusal_of(response);
  auto size = exact_count(response, "size");
  auto start = exact_count(response, "start");
  auto length = exact_count(response, "length");
  const std::string* etag = string_member(response, "etag");
  // The promise must fit the file: the browser is told exactly these numbers.
  if (!size || !start || !length || *start > *size || *length > *size - *start ||
      (*length == 0 && *size != 0) || etag == nullptr || !wire::is_token(*etag)) {
    return AgentRefusal{"refused", std::nullopt};
  }
  return ReadAnswer{*size, *start, *length, time_member(response, "modified"), *etag};
}

}  // namespace zelvane::service
