/*
 * Sends HTTP requests to the service with libsoup and hands back status, body and headers as plain
 * values. The endpoint methods build a target and go through send, which blocks until the whole
 * reply has been read. What one call leaves for the next is the session id: post_pair_code takes
 * it from the reply and send adds it to later requests, so a pair code must be requested before
 * calls that need a session. An HTTP error status comes back as an ordinary reply, while a request
 * that gets no reply throws.
 */
#include "support/browser_session.hpp"

#include <stdexcept>

namespace agent_contract {

namespace {

// Every byte but the unreserved ones escaped, NUL bytes included.
std::string query_escape(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string result;
  // The bytes must be unsigned: a signed char above 127 would be negative and index outside kHex.
  // A slash, 0x2F, becomes "%2F".
  for (unsigned char c : text) {
    if (g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      result += static_cast<char>(c);
    } else {
      result += '%';
      result += kHex[c >> 4];
      result += kHex[c & 15];
    }
  }
  return result;
}

}  // namespace

// Chooses the form by the bytes of the path: "a b" gives "path=a%20b", while the single byte 0xFF,
// which is not UTF-8, gives "pathHex=ff". An empty path counts as text and gives "path=".
std::string BrowserSession::path_parameter(const std::string& path) {
  // A NUL is not a name's byte: it goes as text, for the service to refuse.
  const bool text = path.find('\0') != std::string::npos ||
                    g_utf8_validate_len(path.data(), static_cast<gssize>(path.size()), nullptr);
  if (text) return "path=" + query_escape(path);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : path) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return "pathHex=" + hex;
}

BrowserSession::BrowserSession(std::string base_url)
    : base_url_(std::move(base_url)),
      soup_(soup_session_new_with_options("timeout", 30, nullptr)) {}

BrowserSession::~BrowserSession() {
  g_object_unref(soup_);
}

HttpReply BrowserSession::send(const char* method, const std::string& path_and_query,
                               bool json_body) {
  // Four arguments select the other overload. The body is either an empty JSON object or absent,
  // and an absent body also means no content type is set.
  return send(method, path_and_query, json_body ? std::optional<std::string>("{}") : std::nullopt,
              {});
}

HttpReply BrowserSession::send(const char* method, const std::string& path_and_query,
                               const std::optional<std::string>& json_body,
                               const std::map<std::string, std::string>& headers_to_add) {
  SoupMessage* message = soup_message_new(method, (base_url_ + path_and_query).c_str());
  // libsoup returns null when it cannot parse the URL.
  if (message == nullptr) throw std::runtime_error("bad URL " + path_and_query);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  if (session_) soup_message_headers_replace(headers, "Zelvane-Session", session_->c_str());
  // These come after the session header and replace instead of append, so a test can override the
  // session by passing that header itself.
  for (const auto& [name, value] : headers_to_add)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  if (json_body) {
    // g_bytes_new copies the text and the message takes its own reference, so ours can be dropped
    // at once.
    GBytes* body = g_bytes_new(json_body->data(), json_body->size());
    soup_message_set_request_body_from_bytes(message, "application/json", body);
    g_bytes_unref(body);
  }
  GError* error = nullptr;
  GBytes* bytes = soup_session_send_and_read(soup_, message, nullptr, &error);
  HttpReply reply;
  // Null means that the exchange itself failed, for instance a refused connection or the 30-second
  // timeout. The error text is copied before the error is freed.
  if (bytes == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    g_object_unref(message);
    throw std::runtime_error("HTTP request failed: " + text);
  }
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  reply.status = soup_message_get_status(message);
  reply.body.assign(data, size);
  SoupMessageHeaders* answer = soup_message_get_response_headers(message);
  // The callback is a plain C function pointer and cannot capture, so the map travels through the
  // user data pointer. When a header name repeats, the last value wins.
  soup_message_headers_foreach(
      answer,
      [](const char* name, const char* value, gpointer into) {
        gchar* lower = g_ascii_strdown(name, -1);
        (*static_cast<std::map<std::string, std::string>*>(into))[lower] = value;
        g_free(lower);
      },
      &reply.headers);
  g_bytes_unref(bytes);
  g_object_unref(message);
  return reply;
}

HttpReply BrowserSession::post_pair_code() {
  HttpReply reply = send("POST", "/api/v1/session/pair-code", true);
  auto json = reply.json();
  // A reply without a session, or one that is not JSON, leaves the session held so far unchanged.
  if (json.is_object() && json.contains("session")) session_ = json["session"].get<std::string>();
  return reply;
}

HttpReply BrowserSession::cancel_pair_code() {
  return send("DELETE", "/api/v1/session/pair-code", false);
}

std::string BrowserSession::session_header() const {
  return session_ ? "Zelvane-Session: " + *session_ + "\r\n" : "";
}

// Unlike post_pair_code, which returns a refusal for the test to examine, this throws unless the
// status is 201 and a code is present.
std::string BrowserSession::new_pair_code() {
  HttpReply reply = post_pair_code();
  auto json = reply.json();
  if (reply.status != 201 || !json.contains("code")) {
    throw std::runtime_error("no pair code: " + reply.body);
  }
  return json["code"].get<std::string>();
}

HttpReply BrowserSession::session() {
  return send("GET", "/api/v1/session", false);
}

HttpReply BrowserSession::list(const std::string& path, const std::string& root) {
  std::string query = "/api/v1/session/files?" + path_parameter(path);
  // Without a root id the request is not tied to a particular folder; with one, a test can name
  // the folder it means.
  if (!root.empty()) query += "&root=" + query_escape(root);
  return send("GET", query, false);
}

HttpReply BrowserSession::download(const std::string& path,
                                   const std::map<std::string, std::string>& headers,
                                   bool preview) {
  std::string query = "/api/v1/session/file?" + path_parameter(path);
  if (preview) query += "&inline=1";
  return send("GET", query, std::nullopt, headers);
}

HttpReply BrowserSession::redeem(const std::string& code, const std::string& device_key) {
  return send(
      "POST", "/api/v1/agent/redeem",
      nlohmann::json{{"code", code}, {"deviceName", "test"}, {"deviceKey", device_key}}.dump(), {});
}

std::string BrowserSession::file_target(const std::string& path) {
  return "/api/v1/session/file?" + path_parameter(path);
}

bool BrowserSession::device_connected() {
  // Each level is checked before it is read, so a reply that is not JSON or names no device counts
  // as not connected and a poll can simply try again.
  auto json = session().json();
  return json.is_object() && json.contains("device") && json["device"].is_object() &&
         json["device"].value("connected", false);
}

}  // namespace agent_contract
