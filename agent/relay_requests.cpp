#include "relay_requests.hpp"

#include "json_members.hpp"
#include "text.hpp"
#include "wire_protocol.hpp"

namespace zelvane::agent {

namespace {

nlohmann::json refused(nlohmann::json response, const char* code, const std::string& message) {
  response["ok"] = false;
  response["code"] = code;
  response["message"] = message;
  return response;
}

nlohmann::json refused(nlohmann::json response, const Refusal& refusal) {
  return refused(std::move(response), refusal_code(refusal.kind), refusal.message);
}

struct Span {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// The bytes of a file of `size` that `range` asks for: {"first": a, "last": b} (b optional) or
// {"suffix": n}, as in an HTTP Range header. Nothing when no byte of the file is in it.
std::optional<Span> resolve_range(const nlohmann::json& range, std::uint64_t size) {
  if (auto suffix = count_member(range, "suffix")) {
    if (*suffix == 0 || size == 0) return std::nullopt;
    const std::uint64_t length = std::min(*suffix, size);
    return Span{size - length, length};
  }
  auto first = count_member(range, "first");
  if (!first || *first >= size) return std::nullopt;
  std::uint64_t last = size - 1;
  if (auto asked = count_member(range, "last")) {
    if (*asked < *first) return std::nullopt;
    last = std::min(last, *asked);
  }
  return Span{*first, last - *first + 1};
}

RequestAnswer answer_list(SharedRoot& root, const PrivateFolders& kept_out, nlohmann::json response,
                          const std::string& path) {
  auto listing = list_folder(root, kept_out, path);
  if (auto* refusal = std::get_if<Refusal>(&listing)) return {refused(response, *refusal), {}};
  nlohmann::json entries = nlohmann::json::array();
  bool truncated = std::get<Listing>(listing).truncated;
  std::size_t bytes = 0;
  for (const auto& entry : std::get<Listing>(listing).entries) {
    nlohmann::json item = {{"name", to_valid_utf8(entry.name)},
                           {"type", entry.is_folder ? "folder" : "file"},
                           {"modified", entry.modified_unix}};
    if (!is_valid_utf8(entry.name)) item[wire::kNameHexMember] = to_hex(entry.name);
    if (!entry.is_folder) item["size"] = entry.size;
    // Counted as it will be sent: escapes included.
    bytes += item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() + 1;
    if (bytes > wire::kMaxListingBytes) {
      truncated = true;
      break;
    }
    entries.push_back(std::move(item));
  }
  response["ok"] = true;
  response["rootId"] = root.id();
  response["entries"] = std::move(entries);
  response["truncated"] = truncated;
  response["omitted"] = std::get<Listing>(listing).omitted;
  return {std::move(response), {}};
}

RequestAnswer answer_read(SharedRoot& root, const PrivateFolders& kept_out, nlohmann::json response,
                          const nlohmann::json& request, const std::string& path,
                          bool can_send_bytes) {
  const std::string* transfer = string_member(request, "transfer");
  auto range = request.find("range");
  const bool ranged = range != request.end();
  if (transfer == nullptr || !wire::is_token(*transfer) || (ranged && !range->is_object())) {
    return {refused(response, wire::kBadRequest, "A read needs a transfer id."), {}};
  }
  if (!can_send_bytes) {
    return {refused(response, wire::kBusy, "Too many files are being sent right now."), {}};
  }
  auto opened = open_file(root, kept_out, path);
  if (auto* refusal = std::get_if<Refusal>(&opened)) return {refused(response, *refusal), {}};
  OpenFile file = std::move(std::get<OpenFile>(opened));
  const FileSnapshot& snapshot = file.snapshot();
  const std::string etag = snapshot.etag();

  Span span{0, snapshot.size};
  // A range is only meant for the version of the file it was asked against.
  const std::string* if_range = string_member(request, "ifRange");
  if (ranged && (if_range == nullptr || *if_range == etag)) {
    auto resolved = resolve_range(*range, snapshot.size);
    if (!resolved) {
      response = refused(response, wire::kBadRange, "The range lies outside the file.");
      response["size"] = snapshot.size;
      return {std::move(response), {}};
    }
    span = *resolved;
  }
  response["ok"] = true;
  response["size"] = snapshot.size;
  response["start"] = span.start;
  response["length"] = span.length;
  response["modified"] = snapshot.modified_ns / 1'000'000'000;
  response["etag"] = etag;
  if (span.length == 0) return {std::move(response), {}};
  return {std::move(response),
          PromisedBytes{std::move(file), span.start, span.length, *transfer, to_valid_utf8(path)}};
}

// The path a request names: "path" (UTF-8), or the bytes whose hex kPathHexMember holds; never
// both. Nothing when it names none.
std::optional<std::string> request_path(const nlohmann::json& request) {
  const std::string* text = string_member(request, "path");
  const std::string* hex = string_member(request, wire::kPathHexMember);
  if ((text == nullptr) == (hex == nullptr)) return std::nullopt;
  if (text != nullptr) return *text;
  if (hex->size() > 2 * wire::kMaxPathBytes) return std::nullopt;
  return from_hex(*hex);
}

}  // namespace

RequestAnswer answer_request(SharedRoot& root, PrivateFolders& kept_out,
                             const nlohmann::json& request, bool can_send_bytes) {
  // Only a plain integer id is echoed: anything else is the sender's problem, not ours to copy.
  auto id_it = request.find("id");
  const bool has_id = id_it != request.end() && id_it->is_number_integer();
  nlohmann::json response = {{"type", "response"}, {"id", has_id ? *id_it : nlohmann::json()}};

  const std::string* op = string_member(request, "op");
  auto path = request_path(request);
  if (!has_id || op == nullptr || !path || path->size() > wire::kMaxPathBytes) {
    return {
        refused(response, wire::kBadRequest, "The request needs an integer id, an op and a path."),
        {}};
  }
  // The browser asked about the folder it had on screen; a different one now would answer about
  // the wrong files under the same names.
  if (const std::string* asked_root = string_member(request, "root")) {
    root.check_available();
    if (!root.id().empty() && *asked_root != root.id()) {
      return {refused(response, wire::kRootChanged, "The shared folder has changed."), {}};
    }
  }
  kept_out.refresh();
  if (*op == "list") return answer_list(root, kept_out, std::move(response), *path);
  if (*op == "read") {
    return answer_read(root, kept_out, std::move(response), request, *path, can_send_bytes);
  }
  return {refused(response, wire::kBadRequest, "Unknown operation."), {}};
}

}  // namespace zelvane::agent
