/*
 * Answers the browser's calls: the page files, the session's state, pair codes, and the listings
 * and downloads fetched from the paired agent. Helpers whose names begin with "require" send the
 * error reply themselves, so an empty result means the handler just returns. Listings and
 * downloads share relay(), which checks the session and device, pauses the message, forwards the
 * request and hands the agent's response to a callback. A listing is answered in that callback,
 * while a file with content is passed on to context.downloads under a transfer id, with the
 * message left paused.
 */
#include "browser_api.hpp"

#include <chrono>
#include <optional>

#include "agent_refusals.hpp"
#include "byte_range.hpp"
#include "client_key.hpp"
#include "content_types.hpp"
#include "http_util.hpp"
#include "json_body.hpp"
#include "page_assets.hpp"
#include "query.hpp"
#include "relay_answers.hpp"
#include "secure_random.hpp"
#include "text.hpp"
#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

// The page loads nothing but its own files and talks only to this service.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// A shared file, downloaded or previewed, may never run anything, even when opened on its own.
constexpr const char* kFilePolicy = "default-src 'none'; sandbox";
constexpr std::size_t kTransferIdBytes = 16;
// Kept as text because it goes unchanged into the Retry-After header.
constexpr const char* kSessionRetryAfterSeconds = "3";

// Goes by the ending of the name, matched with case; a page file with any other ending is sent as
// plain bytes, which a browser told "nosniff" will not run as a script or apply as a style sheet.
const char* content_type_for(const std::string& name) {
  if (g_str_has_suffix(name.c_str(), ".html")) return "text/html; charset=utf-8";
  if (g_str_has_suffix(name.c_str(), ".js")) return "text/javascript; charset=utf-8";
  if (g_str_has_suffix(name.c_str(), ".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// Whole seconds since the Unix epoch, for the registry's session and ticket calls. Pair codes are
// timed with Clock::now() instead, so the two kinds of time must not be mixed.
std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The detail goes to the log only; the browser gets a fixed sentence.
void reply_storage_failure(SoupServerMessage* msg, const std::string& error) {
  g_warning("%s", error.c_str());
  reply_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "storage_failed", texts::kStorageFailed);
}

// The browser's live session, if it has one: the one its header names, or for a file, the one its
// ticket stands for. The error when storage failed.
Result<std::optional<SessionKey>> find_session(ServiceContext& context, SoupServerMessage* msg,
                                               const std::optional<std::string>& ticket = {}) {
  // The header takes precedence: when it is present the ticket is not looked at, even if the
  // session the header names turns out to be dead.
  std::optional<SessionKey> session;
  if (auto secret = session_header(msg)) {
    session = SessionKey::of_secret(*secret);
  } else if (ticket) {
    session = context.registry.session_of_ticket(*ticket, wall_now());
  }
  // Having no session is a successful result with an empty optional inside; only a storage failure
  // makes the outer Result an error. Callers must check both layers.
  if (!session) return std::optional<SessionKey>();
  // A key made from a secret proves nothing by itself: the session counts only if the registry
  // reports it live.
  auto live = context.registry.touch_session(*session, wall_now());
  if (!live) return make_error(live.error());
  return *live ? session : std::nullopt;
}

// find_session() for the calls that need a session: without one, the answer (401, or 500 when
// storage failed) has been sent.
std::optional<SessionKey> require_session(ServiceContext& context, SoupServerMessage* msg,
                                          const std::optional<std::string>& ticket = {}) {
  auto session = find_session(context, msg, ticket);
  if (!session) {
    reply_storage_failure(msg, session.error());
    return std::nullopt;
  }
  // Falls through to return the empty optional, so the caller sees the same result as after a
  // storage failure: already answered, stop.
  if (!*session) reply_error(msg, SOUP_STATUS_UNAUTHORIZED, "no_session", texts::kNoSession);
  return *session;
}

void reply_refusal(SoupServerMessage* msg, const AgentRefusal& refusal) {
  const AgentRefusalKind& kind = agent_refusal_kind(refusal.code);
  reply_error(msg, kind.http_status, refusal.code, kind.message);
  if (refusal.size) {
    const std::string range = "bytes */" + std::to_string(*refusal.size);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Range",
                                 range.c_str());
  }
}

// What both relayed calls read from the address: the path, and the folder the page had listed.
struct FileQuery {
  std::string path;  // bytes: from "path" (UTF-8), or from the hex in kPathHexMember
  std::optional<std::string> root;
  std::optional<std::string> ticket;
  bool preview = false;
};

// The query of a relayed call; without one, the answer (400, or 414 for a path too long) has
// been sent.
std::optional<FileQuery> require_file_query(SoupServerMessage* msg) {
  auto fields = parse_query(g_uri_get_query(soup_server_message_get_uri(msg)));
  FileQuery query;
  // Problems are gathered in this flag, so that each of them leads to the one 400 reply below. A
  // query with neither form of the path passes, with an empty path.
  bool valid = fields.has_value();
  if (valid) {
    auto text = fields->find("path");
    auto hex = fields->find(wire::kPathHexMember);
    if (text != fields->end()) query.path = text->second;
    if (hex != fields->end()) {
      auto bytes = from_hex(hex->second);
      // One name for the path, never two that may disagree.
      if (text != fields->end() || !bytes) valid = false;
      // The fallback only keeps this line from reading an empty optional; hex that does not decode
      // has already made the query invalid.
      query.path = bytes.value_or("");
    }
    if (auto it = fields->find("root"); it != fields->end()) {
      if (!wire::is_token(it->second)) valid = false;
      query.root = it->second;
    }
    // Only the exact value "1" asks for a preview; anything else is treated as a download, not as
    // an error.
    if (auto it = fields->find("inline"); it != fields->end()) query.preview = it->second == "1";
    if (auto it = fields->find("ticket"); it != fields->end()) query.ticket = it->second;
  }
  if (!valid) {
    reply_error(msg, SOUP_STATUS_BAD_REQUEST, wire::kBadRequest, texts::kBadQuery);
    return std::nullopt;
  }
  // Measured on the decoded bytes, so a path sent as hex may be twice as long in the address and
  // still pass.
  if (query.path.size() > wire::kMaxPathBytes) {
    reply_error(msg, SOUP_STATUS_REQUEST_URI_TOO_LONG, "uri_too_long", texts::kPathTooLong);
    return std::nullopt;
  }
  return query;
}

// The request for `op` on `path` (bytes), which travels as text while it is UTF-8, and as hex when
// it is not: the link carries JSON, which holds only UTF-8.
nlohmann::json agent_request(const char* op, const std::string& path) {
  if (is_valid_utf8(path)) return {{"op", op}, {"path", path}};
  return {{"op", op}, {wire::kPathHexMember, to_hex(path)}};
}

// A path's last name, readable.
std::string display_name(const std::string& path) {
  // For "docs/a.txt" this takes what follows the last slash, "a.txt". Without a slash,
  // find_last_of() gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  return to_valid_utf8(path.substr(path.find_last_of('/') + 1));
}

// What to do with the response of the device's agent; returns false when it keeps `msg` paused
// for later. Called with a null `msg` when no response came, for the cleaning up. `file_ticket`
// stands for the session in the addresses of its files.
using OnAnswer = std::function<bool(SoupServerMessage*, const std::string& file_ticket,
                                    const nlohmann::json& response)>;

// Common path of the relayed requests: session, paired device, then the agent's answer.
// `before_sending` runs with the device's id just before the request goes out; when it says no,
// it has answered the browser itself and nothing goes out.
void relay(ServiceContext& context, SoupServerMessage* msg,
           const std::optional<std::string>& ticket, nlohmann::json request, OnAnswer on_answer,
           std::function<bool(const std::string&)> before_sending = nullptr) {
  // The checks run from the browser outwards: session, paired device, live link. Each failure
  // replies at once, while the message is not yet paused, and nothing is sent to the agent.
  auto session = require_session(context, msg, ticket);
  if (!session) return;
  auto device = context.registry.device_of_session(*session);
  if (!device) return reply_storage_failure(msg, device.error());
  if (!device->has_value()) {
    reply_error(msg, SOUP_STATUS_CONFLICT, "not_paired", texts::kNotPaired);
    return;
  }
  const std::string device_id = (*device)->device_id;
  if (!context.relay.connected(device_id)) {
    reply_error(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "agent_offline", texts::kAgentOffline);
    return;
  }
  // Runs after the checks above, so that whatever it sets aside for the request is not left behind
  // by a call that was going to be turned down anyway.
  if (before_sending && !before_sending(device_id)) return;
  // The pause must come before forward(), which may run the callback at once, for example when too
  // many requests are waiting; the callback's unpause would otherwise come before the pause.
  soup_server_message_pause(msg);
  const std::string file_ticket = context.registry.file_ticket(*session, wall_now());
  // The callback runs after this function has returned in the usual case, so it owns copies of
  // what it needs. The raw `msg` is valid there because the relay holds a reference until the
  // callback is done, and does not run it once the browser is gone.
  context.relay.forward(
      device_id, std::move(request), msg,
      [msg, device_id, file_ticket, on_answer = std::move(on_answer)](RelayAnswer answer) {
        bool done = true;
        if (auto* failure = std::get_if<RelayFailure>(&answer)) {
          // The null message tells the handler that no response will come, so it can drop what
          // `before_sending` set up; the reply itself is written here.
          on_answer(nullptr, device_id, nlohmann::json());
          const std::string& code = failure->code;
          reply_error(msg, failure->http_status, code,
                      code == "agent_timeout" ? texts::kAgentTimeout
                      : code == wire::kBusy   ? texts::kAgentBusy
                                              : texts::kAgentOffline);
        } else {
          // False means the handler has passed the message on to something that will finish it
          // later, so it must stay paused.
          done = on_answer(msg, file_ticket, std::get<nlohmann::json>(answer));
        }
        if (done) soup_server_message_unpause(msg);
      });
}

// Gives the date in the form HTTP headers use, or an empty string when GLib cannot represent the
// time; the caller then leaves the header out.
std::string http_date(std::int64_t unix_seconds) {
  GDateTime* time = g_date_time_new_from_unix_utc(unix_seconds);
  if (time == nullptr) return {};
  gchar* text = g_date_time_format(time, "%a, %d %b %Y %H:%M:%S GMT");
  std::string result = text != nullptr ? text : "";
  g_free(text);
  g_date_time_unref(time);
  return result;
}

// Status and headers of a file's bytes, set when they begin to flow.
void write_file_head(SoupServerMessage* msg, const std::string& path, const ReadAnswer& answer,
                     bool partial, const std::optional<std::string>& preview) {
  soup_server_message_set_status(msg, partial ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK,
                                 nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // Non-ASCII characters are percent-encoded as UTF-8 bytes, as the filename* form requires:
  // "é.txt" becomes "%C3%A9.txt". Quotes and line breaks are encoded too, so a file's name cannot
  // break out of the header.
  gchar* escaped = g_uri_escape_string(display_name(path).c_str(), nullptr, FALSE);
  const std::string disposition =
      std::string(preview ? "inline" : "attachment") + "; filename*=UTF-8''" + escaped;
  g_free(escaped);
  // Without a preview type the file is sent as plain bytes and as an attachment, whatever its name
  // suggests.
  soup_message_headers_set_content_type(
      headers, preview ? preview->c_str() : "application/octet-stream", nullptr);
  soup_message_headers_replace(headers, "Content-Disposition", disposition.c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy", kFilePolicy);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  // The etag is held without quotes, which the header needs around it.
  soup_message_headers_replace(headers, "ETag", ("\"" + answer.etag + "\"").c_str());
  if (auto modified = http_date(answer.modified); !modified.empty()) {
    soup_message_headers_replace(headers, "Last-Modified", modified.c_str());
  }
  if (partial) {
    // The last position is inclusive, hence the minus one: start 100 and length 50 of a 1000-byte
    // file give "bytes 100-149/1000".
    const std::string range = "bytes " + std::to_string(answer.start) + "-" +
                              std::to_string(answer.start + answer.length - 1) + "/" +
                              std::to_string(answer.size);
    soup_message_headers_replace(headers, "Content-Range", range.c_str());
  }
}

}  // namespace

void serve_page_file(SoupServerMessage* msg, const std::string& file_name) {
  // The name is only a key into a fixed table. page_assets() must return the same container on
  // each call, since the iterator is compared with the end() of a second call.
  auto it = page_assets().find(file_name);
  if (it == page_assets().end()) {
    reply_error(msg, SOUP_STATUS_NOT_FOUND, "not_found", texts::kNoSuchResource);
    return;
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // SOUP_MEMORY_STATIC makes libsoup use the bytes without copying them, so the table's contents
  // must stay in place and unchanged while replies are being sent.
  soup_server_message_set_response(msg, content_type_for(file_name), SOUP_MEMORY_STATIC,
                                   it->second.data(), it->second.size());
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Content-Security-Policy", kPagePolicy);
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  // The browser may keep a copy but has to ask again before using it.
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
}

void get_session(ServiceContext& context, SoupServerMessage* msg) {
  auto session = require_session(context, msg);
  if (!session) return;
  auto device = context.registry.device_of_session(*session);
  if (!device) return reply_storage_failure(msg, device.error());
  // Both members start as null and are filled in below, so the page finds them in the answer even
  // when there is no device or code.
  nlohmann::json body = {{"device", nullptr}, {"pairCode", nullptr}};
  if (device->has_value()) {
    const std::string& id = (*device)->device_id;
    // Read once, so that "connected" and the root fields describe the same moment. The optional
    // has a value as soon as the agent is linked, so "connected" can be true while the root's name
    // is still blank.
    const auto root = context.relay.root(id);
    body["device"] = {{"deviceId", id},
                      {"name", (*device)->name},
                      {"connected", root.has_value()},
                      {"rootName", root ? root->name : ""},
                      {"rootId", root ? root->id : ""},
                      {"rootAvailable", root && root->available}};
  }
  // A computer paired since, which takes the device's place once it links.
  auto pending = context.registry.pending_device_of_session(*session);
  if (!pending) return reply_storage_failure(msg, pending.error());
  body["pendingDevice"] = nullptr;
  if (pending->has_value()) {
    body["pendingDevice"] = {{"deviceId", (*pending)->device_id}, {"name", (*pending)->name}};
  }
  if (auto code = context.registry.live_code(*session, Clock::now())) {
    body["pairCode"] = {{"code", code->code}, {"expiresInSeconds", code->expires_in.count()}};
  }
  reply_json(msg, SOUP_STATUS_OK, body);
}

void post_pair_code(ServiceContext& context, SoupServerMessage* msg) {
  // The body must be a JSON object, but nothing in it is used.
  if (!read_json_object_body(msg)) {
    reply_error(msg, SOUP_STATUS_BAD_REQUEST, wire::kBadRequest, texts::kBadJson);
    return;
  }
  const auto now = Clock::now();
  std::optional<std::string> opened_secret;
  // Uses find_session() and not require_session(), because a browser without a session is not
  // refused here: one is opened for it.
  auto found = find_session(context, msg);
  if (!found) return reply_storage_failure(msg, found.error());
  std::optional<SessionKey> session = *found;
  if (!session) {
    auto opened = context.registry.open_session(
        client_key(soup_server_message_get_remote_host(msg)), now, wall_now());
    if (!opened) return reply_storage_failure(msg, opened.error());
    // Three outcomes: an error is a storage failure (500), a success without a value means too
    // many sessions were opened (429 with Retry-After), and a value is the new session's secret.
    if (!opened->has_value()) {
      reply_error(msg, kStatusTooManyRequests, wire::kRefusalRateLimited, texts::kTooManySessions);
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Retry-After",
                                   kSessionRetryAfterSeconds);
      return;
    }
    opened_secret = **opened;
    // The key is derived from the secret just as find_session() derives it from the header, so
    // later calls that carry this secret reach the same session.
    session = SessionKey::of_secret(*opened_secret);
  }
  PairCodeOffer offer = context.registry.issue_code(*session, now);
  nlohmann::json body = {{"code", offer.code}, {"expiresInSeconds", offer.expires_in.count()}};
  // Only the page that asked can read this answer: the same-origin rules keep it from others.
  if (opened_secret) body["session"] = *opened_secret;
  reply_json(msg, SOUP_STATUS_CREATED, body);
}

void delete_pair_code(ServiceContext& context, SoupServerMessage* msg) {
  // Replies 204 whether or not the session had a code to retire, so repeating the call does no
  // harm.
  auto session = require_session(context, msg);
  if (!session) return;
  context.registry.retire_code(*session);
  soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
}

void get_folder_listing(ServiceContext& context, SoupServerMessage* msg) {
  auto query = require_file_query(msg);
  if (!query) return;
  nlohmann::json request = agent_request("list", query->path);
  // Passes on the id of the folder the page had listed, so the agent can tell which one the path
  // was meant for; left out when the page gave none.
  if (query->root) request["root"] = *query->root;
  // No ticket is passed, even if the address carries one: a listing needs the session header. The
  // path is copied into the callback because `query` is gone by the time the agent answers.
  relay(context, msg, std::nullopt, std::move(request),
        [path = query->path](SoupServerMessage* msg, const std::string& file_ticket,
                             const nlohmann::json& response) {
          // Nothing was set aside for a listing, so there is nothing to clean up.
          if (msg == nullptr) return true;
          auto listing = read_listing_answer(response);
          if (auto* refusal = std::get_if<AgentRefusal>(&listing)) {
            reply_refusal(msg, *refusal);
            return true;
          }
          auto& answer = std::get<ListingAnswer>(listing);
          nlohmann::json body = {
              {"path", to_valid_utf8(path)},          {"rootId", answer.root_id},
              {"entries", std::move(answer.entries)}, {"truncated", answer.truncated},
              {"omitted", std::move(answer.omitted)}, {"fileTicket", file_ticket}};
          // The "path" above may have had bytes replaced to make it valid text; the hex form gives
          // the page the exact path to send back.
          if (!is_valid_utf8(path)) body[wire::kPathHexMember] = to_hex(path);
          reply_json(msg, SOUP_STATUS_OK, body);
          return true;
        });
}

void get_file(ServiceContext& context, SoupServerMessage* msg) {
  auto query = require_file_query(msg);
  if (!query) return;
  std::optional<std::string> preview;
  if (query->preview) {
    // Decided from the file's name alone, before the agent is asked, so an unsuitable file costs
    // no transfer.
    preview = preview_type(display_name(query->path));
    if (!preview) {
      reply_error(msg, SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE, "not_previewable",
                  texts::kNotPreviewable);
      return;
    }
  }
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  auto range = parse_range(soup_message_headers_get_one(headers, "Range"));
  const char* if_range_header = soup_message_headers_get_one(headers, "If-Range");
  auto if_range = parse_if_range(if_range_header);
  // An If-Range this service cannot match (a date, a weak tag) means: send the whole file.
  if (if_range_header != nullptr && !if_range) range.reset();

  // Ties the two halves of a download together: the agent gets the id in the request, and
  // context.downloads knows the same id from expect().
  const std::string transfer_id = random_secret(kTransferIdBytes);
  nlohmann::json request = agent_request("read", query->path);
  request["transfer"] = transfer_id;
  if (query->root) request["root"] = *query->root;
  if (range) request["range"] = range->to_json();
  // Sent only along with a range, since If-Range means nothing without one.
  if (range && if_range) request["ifRange"] = *if_range;

  relay(
      context, msg, query->ticket, std::move(request),
      [&context, transfer_id, path = query->path, preview, ranged = range.has_value(), if_range](
          SoupServerMessage* msg, const std::string&, const nlohmann::json& response) {
        // No response came from the agent, so the transfer registered by expect() is dropped;
        // relay() writes the reply.
        if (msg == nullptr) {
          context.downloads.forget(transfer_id);
          return true;
        }
        auto read = read_read_answer(response);
        if (auto* refusal = std::get_if<AgentRefusal>(&read)) {
          context.downloads.forget(transfer_id);
          reply_refusal(msg, *refusal);
          return true;
        }
        const ReadAnswer answer = std::get<ReadAnswer>(read);
        // A range was asked for and, if If-Range was given, the file is still the one it names.
        // With bytes 100-149 asked and a different etag in the answer, this is false and the reply
        // is a 200 and not a 206.
        const bool partial = ranged && (!if_range || *if_range == answer.etag);
        // Everything is captured by value, since the head may be written long after this callback
        // and its `response` are gone.
        auto write_head = [path, answer, partial, preview](SoupServerMessage* msg) {
          write_file_head(msg, path, answer, partial, preview);
        };
        // An empty file has no bytes to wait for, so the transfer is dropped and the reply
        // finished here with its headers alone.
        if (answer.length == 0) {
          context.downloads.forget(transfer_id);
          write_head(msg);
          return true;
        }
        context.downloads.begin(transfer_id, msg, answer.length, std::move(write_head));
        // Keeps the message paused: context.downloads now carries the reply.
        return false;
      },
      [&context, msg, transfer_id](const std::string& device_id) {
        // Registered just before the request goes out, so the id is already known when the agent
        // acts on it. On refusal the message has not been paused yet, so the busy reply goes out
        // normally.
        if (context.downloads.expect(transfer_id, device_id)) return true;
        reply_error(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, wire::kBusy, texts::kDownloadsBusy);
        return false;
      });
}

}  // namespace zelvane::service
