/*
 * Builds the service's JSON answers and reads the request headers that its handlers decide on.
 * reply_error() goes through reply_json(), which fills in a libsoup message, while
 * raw_error_response() spells out the same headers as text for a connection written to directly.
 * The request checks only read the message and return a verdict; sending the refusal is left to
 * the caller.
 */
#include "http_util.hpp"

#include <string_view>

namespace zelvane::service {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Drops the port and the brackets of an IPv6 address: "localhost:8080" gives "localhost", and
// "[::1]:8080" gives "::1". A bracket that is never closed gives an empty name, which matches no
// loopback name.
std::string host_name_only(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return close == std::string_view::npos ? std::string() : std::string(host.substr(1, close - 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

}  // namespace

void reply_json(SoupServerMessage* msg, unsigned status, const nlohmann::json& body) {
  // With the `replace` handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw instead.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  soup_server_message_set_status(msg, status, nullptr);
  // `text` ends with this function, so libsoup has to take a copy.
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(),
                                   text.size());
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // A refused upgrade is answered here too: it must end its connection like any other answer
  // (see Connections::on_request_read).
  soup_message_headers_replace(headers, "Connection", "close");
}

void reply_error(SoupServerMessage* msg, unsigned status, const std::string& code,
                 const std::string& message) {
  reply_json(msg, status, {{"error", code}, {"message", message}});
}

std::optional<std::string> session_header(SoupServerMessage* msg) {
  const char* value =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), kSessionHeader);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(trim(value));
}

bool host_is_loopback_name(SoupServerMessage* msg) {
  const char* host =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
  if (host == nullptr) return false;
  const std::string name = host_name_only(host);
  return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

bool origin_is_own_or_absent(SoupServerMessage* msg) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (origin == nullptr) return true;  // not a browser, or a same-origin GET
  const char* host = soup_message_headers_get_one(headers, "Host");
  return host != nullptr &&
         (std::string("http://") + host == origin || std::string("https://") + host == origin);
}

bool declares_json_body(SoupServerMessage* msg) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  // libsoup returns the type without its parameters, so "application/json; charset=utf-8" passes
  // as well.
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  return type != nullptr && g_ascii_strcasecmp(type, "application/json") == 0;
}

std::string raw_error_response(unsigned status, const std::string& code,
                               const std::string& message) {
  // Serialised first because Content-Length needs its size in bytes.
  const std::string body = nlohmann::json{{"error", code}, {"message", message}}.dump();
  const char* reason = soup_status_get_phrase(status);
  return "HTTP/1.1 " + std::to_string(status) + " " + (reason != nullptr ? reason : "Error") +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: "
         "close\r\n\r\n" +
         body;
}

}  // namespace zelvane::service
